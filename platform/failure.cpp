/*
 * Builds the exception that carries a failure number, and turns such a number into Chinese words
 * for the user. The number and the detail are kept apart from the what() text, so a handler can
 * compare the number without parsing a string. The words are looked up from the number alone and
 * never include the detail.
 */
#include "failure.h"

namespace platform {

// The colon appears only with a detail: 53 with "a.ini" gives "failure 53: a.ini", 53 alone gives
// "failure 53".
Failure::Failure(std::int32_t number, const QString &detail)
    : std::runtime_error("failure " + std::to_string(number) + (detail.isEmpty() ? "" : ": " + detail.toStdString())),
      m_number(number),
      m_detail(detail)
{
}

QString Failure::meaningOf(std::int32_t number)
{
    using namespace failure_number;
    switch (number) {
    case InvalidProcedureCall: return QStringLiteral("无效的过程调用或参数");
    case Overflow: return QStringLiteral("溢出");
    case OutOfMemory: return QStringLiteral("内存不足");
    case SubscriptOutOfRange: return QStringLiteral("下标越界");
    case TypeMismatch: return QStringLiteral("类型不匹配");
    case BadFileNameOrNumber: return QStringLiteral("文件名或文件号错误");
    case FileNotFound: return QStringLiteral("文件未找到");
    case DeviceIoError: return QStringLiteral("设备 I/O 错误");
    case DiskFull: return QStringLiteral("磁盘已满");
    case InputPastEndOfFile: return QStringLiteral("输入超出文件尾");
    case PermissionDenied: return QStringLiteral("没有权限");
    case PathFileAccessError: return QStringLiteral("路径/文件访问错误");
    case InvalidPropertyValue: return QStringLiteral("无效的属性值");
    case PortAlreadyOpenForSetting: return QStringLiteral("端口打开时此操作无效");
    case InvalidPortNumber: return QStringLiteral("无效的端口号");
    case PortAlreadyOpen: return QStringLiteral("端口已经打开");
    case DeviceNotOpen: return QStringLiteral("设备没有打开");
    case PortNotOpen: return QStringLiteral("端口未打开时此操作无效");
    // A number without a case of its own still gets a general text, so the result is never empty.
    default: return QStringLiteral("应用程序定义的错误或对象定义的错误");
    }
}

} // namespace platform
