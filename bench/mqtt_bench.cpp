// MQTT benchmark: the time from a client's PUBLISH of ON on
// korvane/alarm/default/set to the ninth byte of Brimvale's frame at the
// alarm's line, through the real mosquitto on 127.0.0.1 and alarm-mqtt as its
// unit runs it; and to the retained state ON coming back. Each ON is followed
// by an OFF whose run ends before the next ON, so no command waits behind
// another run. The broker sends at once (set_tcp_nodelay, as the shipped
// mosquitto-korvane.conf); the client is libmosquitto's default, as
// mosquitto_pub.
//
// Usage: mqtt_bench [rounds]   (default 100, one untimed warm-up round first)
//   BENCH_BROKER_NAGLE=1    the broker without set_tcp_nodelay (mosquitto's default)
//   BENCH_CLIENT_NODELAY=1  the client with TCP_NODELAY
#include "bench_support.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#ifndef ALARM_BIN_DIR
#define ALARM_BIN_DIR "."
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::fail;

const std::string kBin = ALARM_BIN_DIR;

// Binds a loopback socket to port 0, which lets the kernel pick an unused port, and reads the
// choice back with getsockname. The socket is closed before the number is returned, so that the
// broker can bind it.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        fail("free port");
    ::close(fd);
    return ntohs(address.sin_port);
}

// Until something accepts on 127.0.0.1:port (the broker), at most 10 s.
void waitListening(int port)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        // A new socket for each try, as the state of a socket is unspecified after a failed
        // connect. The tries follow about 10 ms apart.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool up = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        if (up)
            return;
        if (Clock::now() > deadline)
            fail("mosquitto does not listen");
        ::usleep(10000);
    }
}

void write(const fs::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        fail("write " + path.string());
}

// Forks and runs args with stdout and stderr going to log, which is emptied first. args[0] has to
// be a path, as execv does not search PATH. The caller gets the pid at once, before the program is
// ready; hence waitListening for the broker and the wait for "online" for the bridge.
pid_t start(const std::vector<std::string> &args, const fs::path &log)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

void stop(pid_t pid)
{
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// The bench's client: publishes commands and waits for the state.
struct Client
{
    mosquitto *m = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    // Written by the callback on libmosquitto's thread and read by the bench's own, so both sides
    // hold mutex. state keeps the last payload of a topic ending in /state.
    std::string state, availability;
    // Taken in the callback as a state message arrives, so a bench thread that starts waiting
    // later does not lengthen the measured time.
    Clock::time_point stateAt;

    Client(int port, const std::string &password)
    {
        // Without a client id the session has to be a clean one. The this pointer comes back as
        // self in the callback.
        m = mosquitto_new(nullptr, true, this);
        mosquitto_username_pw_set(m, "operator", password.c_str());
        if (std::getenv("BENCH_CLIENT_NODELAY"))
            mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_message_callback_set(m, [](mosquitto *, void *self, const mosquitto_message *msg) {
            auto *c = static_cast<Client *>(self);
            const std::string payload(static_cast<const char *>(msg->payload), msg->payloadlen);
            const std::lock_guard lock(c->mutex);
            if (std::string(msg->topic).ends_with("/state")) {
                c->state = payload;
                c->stateAt = Clock::now();
            } else {
                // Any other topic under the subscription ends here, the client's own commands on
                // .../set included. The field therefore tells of the bridge only until the first
                // publish.
                c->availability = payload;
            }
            c->changed.notify_all();
        });
        if (mosquitto_connect(m, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
            fail("connect to mosquitto");
        mosquitto_subscribe(m, nullptr, "korvane/alarm/default/#", 1);
        mosquitto_loop_start(m);
    }
    ~Client()
    {
        // Disconnect comes first: loop_stop without force waits for the network thread, which ends
        // only once the client is disconnected.
        mosquitto_disconnect(m);
        mosquitto_loop_stop(m, false);
        mosquitto_destroy(m);
    }
    // Waits until the chosen field equals value; false on timeout. A value that is already there
    // returns at once, so waiting twice for the same state would not prove a second message.
    // Alternating ON and OFF ties each wait to a new one.
    bool waitFor(std::string Client::*field, const std::string &value, std::chrono::seconds timeout)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return this->*field == value; });
    }
    void publish(const char *payload)
    {
        // QoS 1, so the broker acknowledges the command, and not retained: a retained one would be
        // handed again to later subscribers.
        mosquitto_publish(m, nullptr, "korvane/alarm/default/set", static_cast<int>(std::strlen(payload)), payload, 1,
                          false);
    }
};

// Reads the master side until nine bytes have come; the time they were complete.
Clock::time_point readFrame(const bench::Pty &pty)
{
    int got = 0;
    char buf[64];
    while (got < bench::kFrameSize) {
        // The 5 s limit holds for each wait, not for the whole frame: bytes that trickle in start
        // it anew.
        pollfd p{pty.master, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            fail("no frame within 5 s");
        const ssize_t n = ::read(pty.master, buf, sizeof buf);
        if (n > 0)
            got += static_cast<int>(n);
    }
    return Clock::now();
}

double millis(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char *what, std::vector<double> times)
{
    // Sorts its own copy. times must not be empty, which main ensures with rounds >= 1. With an
    // even count the upper middle value is the median: of 100 values it is times[50], the 51st.
    std::sort(times.begin(), times.end());
    std::printf("%-28s median %7.2f ms   worst %7.2f ms   best %7.2f ms\n", what, times[times.size() / 2], times.back(),
                times.front());
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
    if (rounds < 1)
        fail("rounds");
    mosquitto_lib_init();
    bench::Pty pty;
    bench::ProgramFolder fleet(pty);
    fleet.copyIn(kBin + "/brimvale");
    fleet.copyIn(kBin + "/quorrath");
    fleet.copyIn(kBin + "/korvane-alarm-box.so");
    const fs::path dir = fleet.path / "broker";
    fs::create_directory(dir);
    fs::permissions(fleet.path, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);

    const std::string bridgePassword = "bench-bridge-pw";
    const std::string operatorPassword = "bench-operator-pw";
    const std::string passwd = (dir / "passwd").string();
    // -c creates the password file anew, so only the first call has it; on the second it would
    // lose the bridge's entry.
    if (std::system(("/usr/bin/mosquitto_passwd -c -b " + passwd + " bridge " + bridgePassword + " && " +
                     "/usr/bin/mosquitto_passwd -b " + passwd + " operator " + operatorPassword + " && chmod 0644 " +
                     passwd)
                        .c_str()) != 0)
        fail("mosquitto_passwd");
    const int port = freePort();
    // Only the presence of the variable counts: BENCH_BROKER_NAGLE=0 drops the line as well.
    write(dir / "mosquitto.conf", std::string(std::getenv("BENCH_BROKER_NAGLE") ? "" : "set_tcp_nodelay true\n") +
                                      "user root\npersistence false\nlistener " + std::to_string(port) +
                                      " 127.0.0.1\nallow_anonymous false\npassword_file " + passwd + "\n");
    const pid_t broker = start({"/usr/sbin/mosquitto", "-c", (dir / "mosquitto.conf").string()}, dir / "mosquitto.log");
    write(dir / "password", bridgePassword + "\n");
    write(dir / "mqtt.conf", "broker = mqtt://127.0.0.1:" + std::to_string(port) + "\nuser = bridge\npassword_file = " +
                                 (dir / "password").string() + "\nfleet = " + fleet.path.string() + "\n");
    waitListening(port);
    const pid_t bridge = start(
        {kBin + "/alarm-mqtt", "--config", (dir / "mqtt.conf").string(), "--log-socket", (dir / "log.sock").string()},
        dir / "bridge.log");
    {
        // The block ends the client's connection before the bridge and the broker are stopped.
        Client client(port, operatorPassword);
        if (!client.waitFor(&Client::availability, "online", std::chrono::seconds(10)))
            fail("the bridge did not come online (" + (dir / "bridge.log").string() + ")");
        std::vector<double> toFrame, toState;
        // Round -1 is the warm-up: with rounds = 100 the loop runs 101 times and keeps 100
        // figures.
        for (int round = -1; round < rounds; ++round) {
            pty.drain();
            const auto sent = Clock::now();
            client.publish("ON");
            const auto frame = readFrame(pty);
            if (!client.waitFor(&Client::state, "ON", std::chrono::seconds(5)))
                fail("no state ON");
            if (round >= 0) {
                toFrame.push_back(millis(frame - sent));
                // The network thread may write stateAt, so it is read under the lock. It is read
                // before OFF is published, while it still belongs to this round's ON.
                std::lock_guard lock(client.mutex);
                toState.push_back(millis(client.stateAt - sent));
            }
            client.publish("OFF");
            // Reads the OFF frame away and then awaits its state, so that neither is taken for an
            // answer to the next ON.
            readFrame(pty);
            if (!client.waitFor(&Client::state, "OFF", std::chrono::seconds(5)))
                fail("no state OFF");
        }
        std::printf("%d rounds, mosquitto and alarm-mqtt on 127.0.0.1\n", rounds);
        report("ON published -> frame", toFrame);
        report("ON published -> state ON", toState);
    }
    stop(bridge);
    stop(broker);
    mosquitto_lib_cleanup();
    return 0;
}
