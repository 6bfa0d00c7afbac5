/*
 * Builds the exception's text from number and detail, and gives each known number its meaning in
 * Chinese.
 */
#include "platform/failure/failure.h"

#include <utility>

namespace platform {

// The base is built first, so the detail is read for the text before it is moved into m_detail. 53
// with "a.ini" gives "failure 53: a.ini"; without a detail it is "failure 53".
Failure::Failure(std::int32_t number, std::string detail)
    : std::runtime_error("failure " + std::to_string(number) + (detail.empty() ? "" : ": " + detail)), m_number(number),
      m_detail(std::move(detail))
{
}

Failure::Failure(std::int32_t number, std::string detail, std::string cause, int systemError)
    : Failure(number, std::move(detail))
{
    // Set in the body because a delegating constructor can take no member initializers; neither
    // value shows in what().
    m_cause = std::move(cause);
    m_systemError = systemError;
}

Text Failure::meaningOf(std::int32_t number)
{
    using namespace failure_number;
    switch (number) {
    case InvalidProcedureCall:
        return u"无效的过程调用或参数";
    case Overflow:
        return u"溢出";
    case OutOfMemory:
        return u"内存不足";
    case SubscriptOutOfRange:
        return u"下标越界";
    case TypeMismatch:
        return u"类型不匹配";
    case BadFileNameOrNumber:
        return u"文件名或文件号错误";
    case FileNotFound:
        return u"文件未找到";
    case DeviceIoError:
        return u"设备 I/O 错误";
    case DiskFull:
        return u"磁盘已满";
    case InputPastEndOfFile:
        return u"输入超出文件尾";
    case PermissionDenied:
        return u"没有权限";
    case PathFileAccessError:
        return u"路径/文件访问错误";
    case InvalidPropertyValue:
        return u"无效的属性值";
    case PortAlreadyOpenForSetting:
        return u"端口打开时此操作无效";
    case InvalidPortNumber:
        return u"无效的端口号";
    case PortAlreadyOpen:
        return u"端口已经打开";
    case DeviceNotOpen:
        return u"设备没有打开";
    case PortNotOpen:
        return u"端口未打开时此操作无效";
    // Any number without a case, such as 1, gets this general text.
    default:
        return u"应用程序定义的错误或对象定义的错误";
    }
}

} // namespace platform
