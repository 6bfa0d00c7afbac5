// alarm-port: the serial ports of this machine and where a program folder's
// COM1..COM9 lead; links COMn to a device by its stable name. See --help.
#include "port_links.h"

#include "platform/qt/toolkit.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <cstdio>

namespace {

using namespace alarmport;

// The exit statuses listed at the end repeat the constants of namespace status in port_link.h, so
// a change to one needs the same change to the other. The text goes out through fputs, which gives
// a percent sign no special meaning.
constexpr const char *kUsage =
    "用法 / usage:\n"
    "  alarm-port [--folder DIR] [--by-id DIR] list\n"
    "  alarm-port [--folder DIR] [--by-id DIR] link N DEVICE\n"
    "  alarm-port [--folder DIR] link N rfc2217://HOST:PORT | tcp://HOST:PORT\n"
    "  alarm-port [--folder DIR] link N 'rfc2217+tls://HOST:PORT?ca=FILE&cert=FILE&key=FILE'\n"
    "  alarm-port --help\n"
    "\n"
    "list       显示本机所有串口（位置、描述、制造商、序列号、厂商:产品、/dev/serial/by-id 固定名称），\n"
    "           以及程序文件夹中 COM1..COM9 指向何处、目标是否存在。\n"
    "           Shows every serial port (location, description, manufacturer, serial number,\n"
    "           vendor:product, stable /dev/serial/by-id name) and where COM1..COM9 of the program\n"
    "           folder lead, and whether the target is there.\n"
    "link N DEVICE\n"
    "           使 COMN（N = 1..9）成为指向设备的链接：设备有 /dev/serial/by-id 固定名称时用该名称，\n"
    "           否则用给出的路径。已有的链接一步替换；不是链接的 COMN 不替换。\n"
    "           Makes COMN (N = 1..9) a link to the device's stable /dev/serial/by-id name when it\n"
    "           has one, else to the path given. A link there is replaced in one step; a COMN that\n"
    "           is not a link is left alone.\n"
    "link N rfc2217://HOST:PORT\n"
    "           使 COMN 指向网络上的串口（ser2net 的 RFC 2217 端口）：每次运行连接它，并设定波特率、\n"
    "           8 位数据、无校验、1 位停止位、无流控。HOST 为名称、IPv4 地址或方括号中的 IPv6 地址。\n"
    "           Makes COMN lead to a serial line on the network (ser2net's RFC 2217 port): each run\n"
    "           connects and sets the rate, 8 data bits, no parity, 1 stop bit, no flow control.\n"
    "           HOST is a name, an IPv4 address or an IPv6 address in brackets.\n"
    "link N tcp://HOST:PORT\n"
    "           原始 TCP：只传字节，不能传递串口参数，远端串口按 ser2net 配置中的参数运行。\n"
    "           Raw TCP: bytes only, no line settings; the far line runs at those of ser2net's file.\n"
    "link N 'rfc2217+tls://HOST:PORT?ca=FILE&cert=FILE&key=FILE'\n"
    "           RFC 2217 经 TLS：ca 为服务器的证书（或其签发机构），cert 与 key 为本机的证书与私钥。\n"
    "           RFC 2217 inside TLS: ca is the server's certificate (or its authority), cert and key\n"
    "           this machine's certificate and private key (absolute paths).\n"
    "--folder DIR\n"
    "           程序文件夹（默认：alarm-port 自身所在的文件夹，与三个程序相同）。\n"
    "           The program folder (default: the folder alarm-port itself is in, as for the programs).\n"
    "--by-id DIR\n"
    "           设备固定名称所在的文件夹（默认：/dev/serial/by-id）。\n"
    "           The folder of the devices' stable names (default: /dev/serial/by-id).\n"
    "\n"
    "退出状态 / exit status: 0 成功 done, 1 参数错误 bad arguments, 2 找不到文件夹 no such folder,\n"
    "  3 COMN 不是链接 COMN is not a link (left alone), 4 找不到设备或不是串口设备 no such device or\n"
    "  not a character device, 5 无法建立链接 the link could not be made, 6 不是有效的网络线路地址\n"
    "  或找不到 TLS 文件 not a valid network line address or a TLS file is missing.\n";

// A text from the system or from someone else (a link's text, a path, a
// device's description) as it may be shown on a terminal: its control
// characters and backslashes as \ooo (octal, byte for byte in UTF-8), and
// each byte that is no UTF-8 as its own \ooo, so that the text can neither
// retitle the terminal nor move its cursor nor pose as a line of the listing.
QString shown(const QString &text)
{
    // Three octal digits with leading zeros, so that a digit following in the text cannot be read
    // as part of the escape: the byte 0x1B gives \033.
    const auto octal = [](QString &out, unsigned byte) {
        out += QStringLiteral("\\%1").arg(byte, 3, 8, QLatin1Char('0'));
    };
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // A valid surrogate pair is one character beyond U+FFFF. Both halves are copied here and
        // the index moves past the second, so the tests below do not see half a character.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += text[i];
            out += text[++i];
        } else if (platform::isByteEscape(u) && u >= platform::escapedByte(0x80)) {
            // The path conversion keeps a byte that is no UTF-8 as a code unit offset by
            // kByteEscape. Taking the offset away gives the byte back, so 0xFF appears as \377.
            octal(out, u - platform::kByteEscape);
        } else if (u < 0x20 || u == 0x7F || u == u'\\') {
            // A tab gives \011 and a newline \012, which would otherwise break a column or a row
            // of the listing. A backslash gives \134, so a name that really holds the four
            // characters \033 is not mistaken for an escape.
            octal(out, u);
        } else if (u >= 0x80 && u <= 0x9F) {
            // A C1 control, which some terminals obey: its two bytes.
            octal(out, 0xC0 | (u >> 6));
            // The low six bits, after the lead byte above: U+009B becomes \302\233, its UTF-8 form
            // 0xC2 0x9B.
            octal(out, 0x80 | (u & 0x3F));
        } else {
            out += text[i];
        }
    }
    return out;
}

// One line that says what was wrong and where the usage is; the whole usage
// would bury the line in a script's log.
int usageError(const QString &message)
{
    // The message may quote a word from the command line, so it is escaped as a whole and passed
    // as an argument, not as the format. The value returned is meant to be main's exit status.
    std::fprintf(stderr, "alarm-port: %s（用法见 / usage: alarm-port --help）\n", shown(message).toUtf8().constData());
    return status::Usage;
}

// An empty field would leave two tabs side by side in the listing; the dash keeps the column
// visible.
QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : shown(text);
}

// Writes the line as it is. Outside text has to go through shown() before it gets here, because
// escaping the finished line would also turn the tabs between its columns into \011.
void print(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
}

// Describes an entry of kind Link. Whether the target exists counts only for a device, since a
// network address names no file. Validity is tested before the settings: an invalid address has
// carriesSettings false too and would otherwise be described as raw TCP.
QString linkState(const FolderEntry &e)
{
    if (!e.network)
        return e.targetExists ? QStringLiteral("存在 / present") : QStringLiteral("目标不存在 / target missing");
    if (!e.validAddress)
        return QStringLiteral("无效的网络地址，运行报 8002 / not a valid network address, runs fail with 8002");
    if (e.carriesSettings)
        return QStringLiteral("网络线路（RFC 2217），每次运行设定串口参数 / network line (RFC 2217), each run sets "
                              "the line");
    return QStringLiteral("网络线路（原始 TCP），不能传递串口参数：远端按 ser2net 的设置运行 / network line (raw "
                          "TCP), carries no line settings: the far line runs at ser2net's");
}

// The folder is checked before anything is printed, so with status 2 standard output stays empty.
// The ports come first, then the nine COM entries; finding no ports, or a COMn whose target is
// missing, is still status 0.
int list(const QString &folder, const QString &byId)
{
    if (!QDir(folder).exists()) {
        std::fprintf(stderr, "alarm-port: 找不到程序文件夹 / no such program folder: %s\n",
                     shown(folder).toUtf8().constData());
        return status::NoFolder;
    }
    print(QStringLiteral("串口 / serial ports:"));
    // These headings stand in the same order as the fields joined for each port below; a new
    // column has to be added in both places.
    print(QStringLiteral("位置 / location\t描述 / description\t制造商 / manufacturer\t序列号 / serial number\t"
                         "厂商:产品 / vendor:product\t固定名称 / stable name"));
    const std::vector<SerialPort> ports = serialPorts(byId);
    for (const SerialPort &p : ports)
        print(QStringList{shown(p.location), orDash(p.description), orDash(p.manufacturer), orDash(p.serialNumber),
                          orDash(p.vendorProduct), orDash(p.stableName)}
                  .join(QLatin1Char('\t')));
    if (ports.empty())
        print(QStringLiteral("（无 / none）"));
    print(QString());
    print(QStringLiteral("程序文件夹 / program folder: %1").arg(shown(folder)));
    for (const FolderEntry &e : folderEntries(folder)) {
        const QString name = QStringLiteral("COM%1\t").arg(e.number);
        switch (e.kind) {
        case FolderEntry::Kind::Missing:
            // The fallback counts from zero: a missing COM1 means /dev/ttyS0 and a missing COM9
            // means /dev/ttyS8.
            print(name + QStringLiteral("无 / none（程序改用 / the programs use /dev/ttyS%1）").arg(e.number - 1));
            break;
        case FolderEntry::Kind::Link:
            print(name + QStringLiteral("-> ") + shown(e.target) + QLatin1Char('\t') + linkState(e));
            break;
        case FolderEntry::Kind::Other:
            print(name + QStringLiteral("不是链接 / not a link"));
            break;
        }
    }
    return status::Ok;
}

} // namespace

// Reads the options first, wherever they stand, and gathers the other words. So "link 3 --folder
// /opt/a /dev/ttyUSB0" leaves the words link, 3 and /dev/ttyUSB0. When an option is given twice,
// the later one counts.
int main(int argc, char **argv)
{
    // applicationDirPath() below needs the application object, so this comes first.
    QCoreApplication app(argc, argv);
    QString folder = QCoreApplication::applicationDirPath();
    QString byId = byIdFolder();
    QStringList words;
    for (int i = 1; i < argc; ++i) {
        const QString arg = platform::pathFromNative(QByteArray(argv[i]));
        // Help is answered as soon as it is met: what follows is not read, while an error in an
        // earlier word has already ended the program.
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            return status::Ok;
        }
        if (arg == QLatin1String("--folder")) {
            // The next word is the value whatever it looks like, even when it begins with dashes;
            // only the end of the line is an error here.
            if (++i >= argc)
                return usageError(QStringLiteral("--folder 缺少文件夹 / --folder needs a folder"));
            folder = platform::pathFromNative(QByteArray(argv[i]));
        } else if (arg.startsWith(QLatin1String("--folder="))) {
            // "--folder=" is 9 characters long, so the value begins at index 9; for "--by-id="
            // below it is 8. Nothing after the sign gives an empty value, which is refused after
            // the loop.
            folder = arg.mid(9);
        } else if (arg == QLatin1String("--by-id")) {
            if (++i >= argc)
                return usageError(QStringLiteral("--by-id 缺少文件夹 / --by-id needs a folder"));
            byId = platform::pathFromNative(QByteArray(argv[i]));
        } else if (arg.startsWith(QLatin1String("--by-id="))) {
            byId = arg.mid(8);
        } else if (arg.startsWith(QLatin1String("--"))) {
            // Only words with two dashes are refused as options. One with a single dash, other
            // than -h, is kept as an ordinary word.
            return usageError(QStringLiteral("未知选项 / unknown option: %1").arg(arg));
        } else {
            words.push_back(arg);
        }
    }
    // This has to come before the next step, because QDir takes an empty path for the current
    // folder and the missing value would go unnoticed.
    if (folder.isEmpty())
        return usageError(QStringLiteral("--folder 缺少文件夹 / --folder needs a folder"));
    folder = QDir(folder).absolutePath();
    if (byId.isEmpty())
        return usageError(QStringLiteral("--by-id 缺少文件夹 / --by-id needs a folder"));

    if (words.size() == 1 && words[0] == QLatin1String("list"))
        return list(folder, byId);
    if (!words.isEmpty() && words[0] == QLatin1String("link")) {
        if (words.size() != 3)
            return usageError(
                QStringLiteral("link 需要端口号 N 与设备或网络地址 / link needs N and DEVICE or ADDRESS"));
        const QString &n = words[1];
        // Exactly one character from 1 to 9, so 0, 10 and 03 are refused. digitValue() also
        // accepts the digits of other scripts; the range test lets only the ASCII ones reach it.
        if (n.size() != 1 || n[0] < QLatin1Char('1') || n[0] > QLatin1Char('9'))
            return usageError(QStringLiteral("端口号须为 1 到 9 / N must be 1 to 9: %1").arg(n));
        // The form of the third word decides. The by-id folder plays no part for a network
        // address.
        const LinkOutcome r = isNetworkAddress(words[2]) ? linkNetworkPort(folder, n[0].digitValue(), words[2])
                                                         : linkPort(folder, n[0].digitValue(), words[2], byId);
        // The outcome's status is the exit status as it stands; the reason goes to standard error,
        // so standard output holds a line only on success.
        if (r.status != status::Ok) {
            std::fprintf(stderr, "alarm-port: %s\n", shown(r.message).toUtf8().constData());
            return r.status;
        }
        // Shows the text the link now has, which can differ from the word given: /dev/ttyUSB0 may
        // come back as its by-id name.
        print(QStringLiteral("COM%1 -> %2").arg(n, shown(r.target)));
        return status::Ok;
    }
    return usageError(words.isEmpty() ? QStringLiteral("缺少命令 / no command")
                                      : QStringLiteral("未知命令 / unknown command: %1").arg(words[0]));
}
