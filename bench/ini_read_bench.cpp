// Cost of one Ini_Read against the size of Set.ini, with the wanted key (or
// its whole section) at the end of the file, so that every call scans all of
// it. Google Benchmark fits the cost to O(N); the reader must stay linear.
//
//   Ascii/KeyAtEnd      [System] first, then filler key lines, Com last
//   Ascii/SectionAtEnd  filler in another section, [System] and Com last
//   Cp936/KeyAtEnd      filler values in Chinese (code page 936)
//   Cp936Stray/KeyAtEnd as above with one byte that is no character, which
//                       takes the character-by-character decoding
//
// Usage: ini_read_bench [Google Benchmark options]
#include "common/pub_ini.h"
#include "platform/boxes/message_box.h"
#include "platform/files/settings_save.h"
#include "platform/qt/toolkit.h"
#include "platform/services/services.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The reader's services for the benchmark: a box is noted and answered with
// Abort; nothing waits or is logged.
class BoxesShown final : public platform::Services
{
public:
    explicit BoxesShown(bool &shown) : m_shown(shown) {}

    int showBox(const platform::BoxRequest &) override
    {
        m_shown = true;
        return platform::box_result::Abort;
    }
    void wait(std::chrono::milliseconds) override {}
    void journal(platform::JournalLevel, std::string_view) override {}
    platform::Text programFolder() const override { return m_system.programFolder(); }
    platform::Text programName() const override { return m_system.programName(); }

private:
    bool &m_shown;
    platform::SystemServices m_system;
};

enum class Layout { KeyAtEnd, SectionAtEnd };
enum class Text { Ascii, Cp936, Cp936Stray };

QByteArray makeSetIni(qint64 size, Layout layout, Text text)
{
    const QByteArray filler = text == Text::Ascii ? QByteArray("filler value 0123456789") // 23 bytes
                                                  : QByteArray("\xCC\xEE\xB3\xE4\xD6\xB5 \xD6\xD0\xCE\xC4 0123456789");
    const QByteArray tail =
        layout == Layout::KeyAtEnd ? QByteArray("Com=COM1\r\n") : QByteArray("[System]\r\nCom=COM1\r\n");
    QByteArray out = layout == Layout::KeyAtEnd ? QByteArray("[System]\r\n") : QByteArray("[Other]\r\n");
    if (text == Text::Cp936Stray)
        out += "Stray=\x81\r\n"; // a lead byte with no trail: no character
    // At most `size` bytes: the largest case is the largest file read at all.
    for (int i = 0;; ++i) {
        const QByteArray line = "Key" + QByteArray::number(i) + '=' + filler + "\r\n";
        if (out.size() + line.size() + tail.size() > size)
            break;
        out += line;
    }
    return out + tail;
}

void readKeyAtEnd(benchmark::State &state, Layout layout, Text text)
{
    QTemporaryDir dir;
    const platform::Text path = platform::fromQString(QDir(dir.path()).filePath(QStringLiteral("Set.ini")));
    const QByteArray content = makeSetIni(state.range(0), layout, text);
    {
        QFile f(platform::toQString(path));
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size()) {
            state.SkipWithError("cannot write Set.ini");
            return;
        }
    }
    bool boxShown = false;
    BoxesShown services(boxShown);
    for (auto _ : state) {
        const platform::Text value = common::Ini_Read(services, path, u"System", u"Com");
        benchmark::DoNotOptimize(value);
        if (boxShown || value != u"COM1") {
            state.SkipWithError("the key was not found");
            break;
        }
    }
    state.SetComplexityN(content.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * content.size());
}

void registerAll()
{
    struct Variant
    {
        const char *name;
        Layout layout;
        Text text;
    };
    for (const Variant &v : {Variant{"Ascii/KeyAtEnd", Layout::KeyAtEnd, Text::Ascii},
                             Variant{"Ascii/SectionAtEnd", Layout::SectionAtEnd, Text::Ascii},
                             Variant{"Cp936/KeyAtEnd", Layout::KeyAtEnd, Text::Cp936},
                             Variant{"Cp936Stray/KeyAtEnd", Layout::KeyAtEnd, Text::Cp936Stray}}) {
        benchmark::RegisterBenchmark(v.name, readKeyAtEnd, v.layout, v.text)
            ->RangeMultiplier(4)
            // Up to the largest Set.ini the programs read at all.
            ->Range(1 << 10, static_cast<std::int64_t>(platform::kSettingsSizeLimit))
            ->Unit(benchmark::kMicrosecond)
            ->Complexity(benchmark::oN);
    }
}

} // namespace

int main(int argc, char **argv)
{
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
