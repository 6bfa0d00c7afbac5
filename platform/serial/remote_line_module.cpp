// The network line on gensio: RFC 2217 (telnet with the COM-PORT-OPTION) or
// raw TCP, either one inside TLS with a client certificate. One connection per
// opening; everything waits with the one bound of the opening: the host's
// name, the TLS files, the connection, and each layer above it in turn.
#include "platform/serial/remote_line_abi.h"

#include "platform/failure/failure.h"

#include <gensio/gensio.h>
#include <gensio/gensio_addr.h>
#include <gensio/gensio_os_funcs.h>
#include <gensio/sergensio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace platform::failure_number;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ser2net's words to a client while another one holds the line.
constexpr std::string_view kInUse = "in use";
// A raw TCP server says no at once; what comes later is the device's.
constexpr std::chrono::milliseconds kRawRefusalWait{150};
// What is kept of the server's own words.
constexpr std::size_t kKeptText = 200;

void fill(char *to, std::size_t size, const std::string &text)
{
    std::snprintf(to, size, "%s", text.c_str());
}

std::int32_t fail(AlarmRemoteOutcome *outcome, std::int32_t number, const std::string &cause, const std::string &detail)
{
    outcome->failure = number;
    fill(outcome->cause, sizeof outcome->cause, cause);
    fill(outcome->detail, sizeof outcome->detail, detail);
    return number;
}

// The TLS files of a line (ca, cert, key), each opened here without waiting
// and kept only when it is a regular file: gensio reads them through the
// descriptors (/proc/self/fd/N), so a FIFO or a device named there can never
// block the opening, nor a file swapped in after the check be read.
struct TlsFiles
{
    std::array<int, 3> fds{-1, -1, -1};
    std::array<std::string, 3> paths;

    TlsFiles() = default;
    TlsFiles(const TlsFiles &) = delete;
    TlsFiles &operator=(const TlsFiles &) = delete;
    ~TlsFiles()
    {
        for (const int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }
};

struct Line
{
    gensio_os_funcs *os = nullptr;
    gensio_waiter *waiter = nullptr;
    gensio *io = nullptr; // the top of the stack, which owns the layers below
    bool rfc2217 = true;
    std::string where; // host:port, for the details
    std::shared_ptr<const TlsFiles> tls;

    // What the callbacks report.
    bool stepDone = false;
    int stepError = 0;
    unsigned stepValue = 0;
    int lostError = 0; // the connection's end, GE_REMCLOSE when the server closed it
    std::string heard; // what the server sent before it closed, the start of it

    ~Line()
    {
        if (io)
            gensio_free(io);
        if (waiter)
            gensio_os_funcs_free_waiter(os, waiter);
    }

    void wake() { gensio_os_funcs_wake(os, waiter); }

    // Runs gensio's loop until `done()` or the deadline; false on the deadline.
    template <typename Done> bool waitUntil(Clock::time_point deadline, Done done)
    {
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
            if (left <= 0ns)
                return false;
            gensio_time t{static_cast<std::int64_t>(left.count() / 1000000000),
                          static_cast<std::int32_t>(left.count() % 1000000000)};
            gensio_os_funcs_wait(os, waiter, 1, &t);
        }
        return true;
    }

    // One RFC 2217 setting (value 0: only ask) and the server's answer.
    bool setting(int (*call)(sergensio *, unsigned, sergensio_done, void *), unsigned value, Clock::time_point deadline,
                 unsigned *answer, int *error)
    {
        stepDone = false;
        stepError = 0;
        const int rv = call(gensio_to_sergensio(io), value, &Line::answered, this);
        if (rv != 0) {
            // A connection that the server has just ended refuses requests
            // before its end is read; the end tells why.
            *error = rv;
            waitUntil(deadline, [this] { return lostError != 0; });
            return false;
        }
        if (!waitUntil(deadline, [this] { return stepDone || lostError != 0; })) {
            *error = GE_TIMEDOUT;
            return false;
        }
        if (!stepDone) {
            *error = lostError;
            return false;
        }
        *error = stepError;
        *answer = stepValue;
        return stepError == 0;
    }

    static void answered(sergensio *, int err, unsigned value, void *data)
    {
        auto *self = static_cast<Line *>(data);
        self->stepDone = true;
        self->stepError = err;
        self->stepValue = value;
        self->wake();
    }

    static void opened(gensio *, int err, void *data)
    {
        auto *self = static_cast<Line *>(data);
        self->stepDone = true;
        self->stepError = err;
        self->wake();
    }

    static void closed(gensio *, void *data)
    {
        auto *self = static_cast<Line *>(data);
        self->stepDone = true;
        self->wake();
    }

    static int event(gensio *io, void *data, int event, int err, unsigned char *buf, gensiods *buflen,
                     const char *const *)
    {
        auto *self = static_cast<Line *>(data);
        switch (event) {
        case GENSIO_EVENT_READ:
            if (err) {
                self->lostError = err;
                gensio_set_read_callback_enable(io, false);
                gensio_set_write_callback_enable(io, false);
            } else if (buf && buflen) {
                // The device sends nothing the programs use; the server's own
                // words (a refusal) are kept for the report.
                const std::size_t room = kKeptText - std::min(kKeptText, self->heard.size());
                self->heard.append(reinterpret_cast<const char *>(buf), std::min<std::size_t>(room, *buflen));
            }
            self->wake();
            return 0;
        case GENSIO_EVENT_WRITE_READY:
            gensio_set_write_callback_enable(io, false);
            self->wake();
            return 0;
        default:
            return GE_NOTSUP;
        }
    }

    // The server's words, printable, for a detail.
    std::string heardText() const
    {
        std::string text;
        for (const char c : heard)
            text += (c >= 0x20 && c < 0x7f) ? c : ' ';
        const auto first = text.find_first_not_of(' ');
        const auto last = text.find_last_not_of(' ');
        return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    }

    // The connection ended before the server took us on: another client
    // holds the line (ser2net says so), or the server refuses for its own
    // reasons.
    std::int32_t refusedByServer(AlarmRemoteOutcome *outcome) const
    {
        const std::string words = heardText();
        const bool inUse = words.find(kInUse) != std::string::npos;
        return fail(outcome, inUse ? PortAlreadyOpen : DeviceNotOpen, gensio_err_to_str(lostError),
                    where + ": the server ended the connection" + (words.empty() ? "" : ": \"" + words + "\""));
    }
};

// gensio's default handler is one per process and must outlive every line
// (a second one after a free is the freed one), so it is made once and kept.
gensio_os_funcs *osFunctions(int *error)
{
    static gensio_os_funcs *os = nullptr;
    static int made = -1;
    if (made < 0)
        made = gensio_default_os_hnd(0, &os);
    *error = made;
    return made == 0 ? os : nullptr;
}

bool unreachable(int error)
{
    switch (error) {
    case GE_CONNREFUSE:
    case GE_HOSTDOWN:
    case GE_NOTFOUND:
    case GE_TIMEDOUT:
    case GE_UNKNOWN_NAME_ERROR:
    case GE_NAME_ERROR:
    case GE_NAME_SERVER_FAILURE:
    case GE_NAME_INVALID:
    case GE_NAME_NET_NOT_UP:
        return true;
    default:
        return false;
    }
}

// The host's addresses for gensio, looked up within the deadline: a name
// service that never answers ends the lookup as an unknown host would.
// GE_TIMEDOUT when the deadline came first, else gensio's error for the
// lookup's.
int lookUp(gensio_os_funcs *os, const char *host, const char *port, Clock::time_point deadline, gensio_addr **found)
{
    // The C library's own thread answers the request; one that is still under
    // way at the deadline writes into it later, so it is then left to it.
    struct Request
    {
        gaicb call{};
        addrinfo hints{};
        std::string host;
        std::string port;
    };
    auto request = std::make_unique<Request>();
    request->host = host;
    request->port = port;
    request->hints.ai_family = AF_UNSPEC;
    request->hints.ai_socktype = SOCK_STREAM;
    request->hints.ai_protocol = IPPROTO_TCP;
    request->call.ar_name = request->host.c_str();
    request->call.ar_service = request->port.c_str();
    request->call.ar_request = &request->hints;
    gaicb *list[] = {&request->call};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0)
        return GE_NOMEM;
    int rv = EAI_INPROGRESS;
    while ((rv = gai_error(&request->call)) == EAI_INPROGRESS) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        if (left <= 0ns)
            break;
        const timespec wait{static_cast<time_t>(left.count() / 1000000000),
                            static_cast<long>(left.count() % 1000000000)};
        gai_suspend(list, 1, &wait);
    }
    if (rv == EAI_INPROGRESS) {
        if (gai_cancel(&request->call) != EAI_CANCELED)
            (void)request.release();
        return GE_TIMEDOUT;
    }
    if (rv != 0)
        return rv == EAI_NONAME || rv == EAI_NODATA || rv == EAI_FAIL ? GE_UNKNOWN_NAME_ERROR : GE_NAME_ERROR;
    gensio_addr *all = nullptr;
    int error = GE_UNKNOWN_NAME_ERROR;
    for (const addrinfo *ai = request->call.ar_result; ai; ai = ai->ai_next) {
        gensio_addr *one = nullptr;
        if (ai->ai_family == AF_INET) {
            const auto *in = reinterpret_cast<const sockaddr_in *>(ai->ai_addr);
            error = gensio_addr_create(os, GENSIO_NETTYPE_IPV4, &in->sin_addr, sizeof in->sin_addr, ntohs(in->sin_port),
                                       &one);
        } else if (ai->ai_family == AF_INET6) {
            const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr);
            error = gensio_addr_create(os, GENSIO_NETTYPE_IPV6, in6, sizeof *in6, ntohs(in6->sin6_port), &one);
        } else {
            continue;
        }
        if (error != 0)
            break;
        if (!all) {
            all = one;
            continue;
        }
        gensio_addr *joined = gensio_addr_cat(all, one);
        gensio_addr_free(all);
        gensio_addr_free(one);
        all = joined;
        if (!all) {
            error = GE_NOMEM;
            break;
        }
    }
    freeaddrinfo(request->call.ar_result);
    if (error != 0 && all) {
        gensio_addr_free(all);
        all = nullptr;
    }
    if (!all)
        return error != 0 ? error : GE_UNKNOWN_NAME_ERROR;
    *found = all;
    return 0;
}

// Opens the TLS files named by the line, within no wait at all; an error
// number for the one that is missing, unreadable or no regular file.
std::int32_t openTlsFiles(const AlarmRemoteTarget *target, TlsFiles *files, AlarmRemoteOutcome *outcome)
{
    const std::array<std::pair<const char *, const char *>, 3> named{
        {{"ca", target->ca}, {"cert", target->cert}, {"key", target->key}}};
    for (std::size_t i = 0; i < named.size(); ++i) {
        const auto &[part, path] = named[i];
        // Links are followed (a certificate kept under /etc/ssl often is one);
        // what they lead to must be a regular file.
        const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            return fail(outcome, DeviceNotOpen, std::strerror(error),
                        std::string("the TLS file ") + part + "=" + path + " cannot be opened");
        }
        files->fds[i] = fd;
        struct stat st
        {
        };
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return fail(outcome, DeviceNotOpen, "not a regular file",
                        std::string("the TLS file ") + part + "=" + path + " is not a regular file");
        files->paths[i] = "/proc/self/fd/" + std::to_string(fd);
    }
    return 0;
}

unsigned parityCode(char parity)
{
    switch (parity) {
    case 'o':
        return SERGENSIO_PARITY_ODD;
    case 'e':
        return SERGENSIO_PARITY_EVEN;
    case 'm':
        return SERGENSIO_PARITY_MARK;
    case 's':
        return SERGENSIO_PARITY_SPACE;
    default:
        return SERGENSIO_PARITY_NONE;
    }
}

unsigned flowCode(std::int32_t handshaking)
{
    switch (handshaking) {
    case 1:
        return SERGENSIO_FLOWCONTROL_XON_XOFF;
    case 2:
    case 3:
        return SERGENSIO_FLOWCONTROL_RTS_CTS;
    default:
        return SERGENSIO_FLOWCONTROL_NONE;
    }
}

// Opens the layer `layer` (the top of the stack) alone and waits for it
// within the deadline; 0, GE_TIMEDOUT or the layer's error.
int openLayer(Line &line, bool nochild, Clock::time_point deadline)
{
    line.stepDone = false;
    line.stepError = 0;
    int rv = nochild ? gensio_open_nochild(line.io, &Line::opened, &line) : gensio_open(line.io, &Line::opened, &line);
    if (rv == 0 && !line.waitUntil(deadline, [&] { return line.stepDone; }))
        rv = GE_TIMEDOUT;
    else if (rv == 0)
        rv = line.stepError;
    return rv;
}

// Puts `filter` (gensio's description of a filter) on top of the open stack
// and opens it within the deadline.
int stack(Line &line, const std::string &filter, Clock::time_point deadline)
{
    gensio *top = nullptr;
    const int rv = str_to_gensio_child(line.io, filter.c_str(), line.os, &Line::event, &line, &top);
    if (rv != 0)
        return rv;
    line.io = top;
    return openLayer(line, true, deadline);
}

// A line connected within the deadline, or nothing with the outcome set:
// the TCP connection first (a host that is unknown or has nobody at the port
// is 8002), then TLS when the line has its files, then the telnet layer of
// RFC 2217 when `telnet`: a server that took the connection and answers
// nothing or refuses is 8012.
std::unique_ptr<Line> connect(const AlarmRemoteTarget *target, const std::shared_ptr<const TlsFiles> &tls, bool telnet,
                              Clock::time_point deadline, AlarmRemoteOutcome *outcome)
{
    auto line = std::make_unique<Line>();
    line->rfc2217 = !target->rawTcp;
    line->tls = tls;
    line->where = (std::strchr(target->host, ':') ? "[" + std::string(target->host) + "]" : std::string(target->host)) +
                  ":" + target->port;
    int rv = 0;
    line->os = osFunctions(&rv);
    if (!line->os) {
        fail(outcome, DeviceNotOpen, gensio_err_to_str(rv), "the network library cannot start");
        return nullptr;
    }
    line->waiter = gensio_os_funcs_alloc_waiter(line->os);
    if (!line->waiter) {
        fail(outcome, OutOfMemory, gensio_err_to_str(GE_NOMEM), "the network library cannot start");
        return nullptr;
    }
    gensio_addr *addresses = nullptr;
    rv = lookUp(line->os, target->host, target->port, deadline, &addresses);
    if (rv != 0) {
        fail(outcome, rv == GE_NOMEM ? OutOfMemory : InvalidPortNumber, gensio_err_to_str(rv),
             line->where +
                 (rv == GE_TIMEDOUT ? ": the name service gave no answer within the bound" : ": unknown host"));
        return nullptr;
    }
    const char *const noArguments[] = {nullptr};
    rv = gensio_terminal_alloc("tcp", addresses, noArguments, line->os, &Line::event, line.get(), &line->io);
    gensio_addr_free(addresses);
    if (rv != 0) {
        fail(outcome, DeviceNotOpen, gensio_err_to_str(rv), line->where + ": cannot reach the host");
        return nullptr;
    }
    rv = openLayer(*line, false, deadline);
    if (rv != 0) {
        line->lostError = rv;
        fail(outcome, unreachable(rv) ? InvalidPortNumber : DeviceNotOpen, gensio_err_to_str(rv),
             line->where + (rv == GE_TIMEDOUT ? ": no connection within the bound" : ": cannot connect"));
        return nullptr;
    }
    // The server took the connection: from here on, silence or a refusal is
    // the server's. A TLS server that turns this machine's certificate down
    // ends the handshake; that is a refusal, not a missing port.
    const std::pair<bool, std::string> layers[] = {
        {tls != nullptr,
         tls ? "ssl(CA=" + tls->paths[0] + ",cert=" + tls->paths[1] + ",key=" + tls->paths[2] + ")" : std::string()},
        {telnet, "telnet(rfc2217)"},
    };
    for (const auto &[wanted, filter] : layers) {
        if (!wanted)
            continue;
        rv = stack(*line, filter, deadline);
        if (rv != 0) {
            line->lostError = rv;
            fail(outcome, DeviceNotOpen, gensio_err_to_str(rv),
                 line->where + (rv == GE_TIMEDOUT
                                    ? ": the server took the connection and gave no answer within the bound"
                                    : ": cannot connect"));
            return nullptr;
        }
    }
    gensio_set_read_callback_enable(line->io, true);
    return line;
}

// What the server says to a connection of ours and how soon it ends it,
// without the telnet layer, whose opening can end before the server's words
// are read. ser2net tells a client so when another one holds the line.
void askWhyRefused(const AlarmRemoteTarget *target, const std::shared_ptr<const TlsFiles> &tls,
                   Clock::time_point deadline, AlarmRemoteOutcome *outcome)
{
    AlarmRemoteOutcome ignored{};
    const std::unique_ptr<Line> peek = connect(target, tls, false, deadline, &ignored);
    if (!peek)
        return;
    peek->waitUntil(std::min(deadline, Clock::now() + kRawRefusalWait), [&] { return peek->lostError != 0; });
    if (peek->lostError != 0)
        peek->refusedByServer(outcome);
}

void *openLine(const AlarmRemoteTarget *target, const AlarmRemoteSettings *settings, int boundMs,
               AlarmRemoteOutcome *outcome)
{
    *outcome = {};
    const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    std::shared_ptr<TlsFiles> tls;
    if (target->ca) {
        tls = std::make_shared<TlsFiles>();
        if (openTlsFiles(target, tls.get(), outcome) != 0)
            return nullptr;
    }
    std::unique_ptr<Line> line = connect(target, tls, !target->rawTcp, deadline, outcome);
    if (!line) {
        if (!target->rawTcp && outcome->failure == DeviceNotOpen)
            askWhyRefused(target, tls, deadline, outcome);
        return nullptr;
    }

    if (target->rawTcp) {
        // Raw TCP has no answers to wait for; a server that refuses the
        // connection says so at once.
        line->waitUntil(std::min(deadline, Clock::now() + kRawRefusalWait), [&] { return line->lostError != 0; });
        if (line->lostError != 0) {
            line->refusedByServer(outcome);
            return nullptr;
        }
        return line.release();
    }

    struct Step
    {
        const char *name;
        int (*call)(sergensio *, unsigned, sergensio_done, void *);
        unsigned value;
    };
    const Step steps[] = {
        {"rate", &sergensio_baud, static_cast<unsigned>(settings->baudRate)},
        {"data bits", &sergensio_datasize, static_cast<unsigned>(settings->dataBits)},
        {"parity", &sergensio_parity, parityCode(settings->parity)},
        {"stop bits", &sergensio_stopbits, static_cast<unsigned>(settings->stopBits)},
        {"flow control", &sergensio_flowcontrol, flowCode(settings->handshaking)},
    };
    for (const Step &step : steps) {
        unsigned answer = 0;
        int error = 0;
        if (line->setting(step.call, step.value, deadline, &answer, &error)) {
            if (answer == step.value)
                continue;
            fail(outcome, DeviceNotOpen, gensio_err_to_str(GE_INVAL),
                 line->where + ": the server refuses the " + step.name + " " + std::to_string(step.value) +
                     " (it keeps " + std::to_string(answer) + ")");
            return nullptr;
        }
        if (line->lostError != 0) {
            line->refusedByServer(outcome);
            // The telnet layer may have dropped the server's words with
            // the end of the connection: asked again without it.
            if (line->heardText().empty())
                askWhyRefused(target, tls, deadline, outcome);
            return nullptr;
        }
        fail(outcome, DeviceNotOpen, gensio_err_to_str(error),
             line->where + ": no answer to the " + step.name + " within the bound");
        return nullptr;
    }
    return line.release();
}

std::int32_t writeLine(void *handle, const void *bytes, std::size_t size, int boundMs, AlarmRemoteOutcome *outcome)
{
    *outcome = {};
    auto *line = static_cast<Line *>(handle);
    const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    const auto *next = static_cast<const unsigned char *>(bytes);
    std::size_t left = size;
    while (left > 0) {
        if (line->lostError != 0)
            return fail(outcome, DeviceIoError, gensio_err_to_str(line->lostError),
                        line->where + ": the connection ended during the write");
        gensiods taken = 0;
        const int rv = gensio_write(line->io, &taken, next, left, nullptr);
        if (rv != 0)
            return fail(outcome, DeviceIoError, gensio_err_to_str(rv), line->where + ": the write failed");
        next += taken;
        left -= taken;
        if (left == 0)
            break;
        gensio_set_write_callback_enable(line->io, true);
        bool ready = false;
        // The write-ready event wakes the loop; one pass is enough to retry.
        if (!line->waitUntil(deadline, [&] { return std::exchange(ready, true) || line->lostError != 0; }))
            return fail(outcome, DeviceIoError, gensio_err_to_str(GE_TIMEDOUT),
                        line->where + ": the server took no bytes within the bound");
    }
    // From here on the connection holds the whole frame: whatever fails now,
    // the frame may still reach the far line.
    outcome->frameMayHaveArrived = 1;
    if (!line->rfc2217) {
        // Raw TCP says no more than that the connection took the bytes.
        if (line->lostError != 0)
            return fail(outcome, DeviceIoError, gensio_err_to_str(line->lostError),
                        line->where + ": the connection ended after the write");
        outcome->frameMayHaveArrived = 0;
        return 0;
    }
    // The server reads the stream in order: its answer to a request sent after
    // the frame shows that it has read the frame. A second request, sent only
    // once that answer is in, is read in a later turn of the server, after the
    // frame went on to its device (a server whose device does not take bytes
    // stops reading the connection).
    for (int round = 0; round < 2; ++round) {
        unsigned answer = 0;
        int error = 0;
        if (line->setting(&sergensio_baud, 0, deadline, &answer, &error))
            continue;
        if (line->lostError != 0)
            return fail(outcome, DeviceIoError, gensio_err_to_str(line->lostError),
                        line->where + ": the connection ended before the server confirmed the frame");
        return fail(outcome, DeviceIoError, gensio_err_to_str(error),
                    line->where + ": the server did not confirm the frame within the bound");
    }
    outcome->frameMayHaveArrived = 0;
    return 0;
}

void closeLine(void *handle, int boundMs)
{
    std::unique_ptr<Line> line(static_cast<Line *>(handle));
    if (!line)
        return;
    const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    line->stepDone = false;
    if (gensio_close(line->io, &Line::closed, line.get()) == 0)
        line->waitUntil(deadline, [&] { return line->stepDone; });
}

const AlarmRemoteLineApi kApi{kRemoteLineAbi, &openLine, &writeLine, &closeLine};

} // namespace

extern "C" __attribute__((visibility("default"))) const AlarmRemoteLineApi *alarm_remote_line()
{
    return &kApi;
}
