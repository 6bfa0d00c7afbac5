#include "pub_ini.h"

#include "platform/failure/failure.h"
#include "platform/boxes/message_box.h"
#include "platform/files/settings_save.h"
#include "platform/files/text_file.h"
#include "platform/text/cp936.h"

namespace common {

namespace {

using platform::Failure;
using platform::TextFile;

constexpr TextView kSectionNotFound = u"节点未找到";
constexpr TextView kKeyNotFound = u"在文件中没有找到所要查找的字段";
constexpr TextView kKeyNotFoundTitle = u"错误信息";

// `wanted` is already in caseless form; as that form is never shorter than
// its text, a longer candidate is rejected without lowering it.
bool sameCaseless(TextView candidate, const Text &wanted)
{
    if (candidate.size() > wanted.size())
        return false;
    // The section search compares after every character, mostly with an empty
    // candidate, whose caseless form is empty too.
    if (candidate.empty())
        return wanted.empty();
    return platform::lowerCase(candidate) == wanted;
}

// The steps of the key search. Each may fail; the Abort/Retry/Ignore box then
// decides whether to give up, run it again, or go on behind it.
enum class Step {
    EmptyKey,   // start a new key candidate
    EndTest,    // is anything left before the next "="?
    ReadChar,   // take the next character
    TestEquals, // does the candidate end here?
    Append,     // the character joins the candidate
    CompareKey, // is the candidate the wanted key?
    ReadValue,  // the rest of the line is the value
    Close,      // close the file and return the value
    ReadPassed, // the rest of a line passed over
};

Step stepAfterIgnore(Step failed)
{
    switch (failed) {
    case Step::EmptyKey:
        return Step::EndTest;
    case Step::EndTest:
        return Step::ReadChar;
    case Step::ReadChar:
        return Step::TestEquals;
    case Step::TestEquals:
        return Step::Append;
    case Step::Append:
        return Step::EndTest;
    case Step::CompareKey:
        return Step::ReadValue;
    case Step::ReadValue:
        return Step::Close;
    case Step::Close:
        return Step::Close;
    case Step::ReadPassed:
        return Step::EmptyKey;
    }
    return Step::Close;
}

} // namespace

Text Ini_Read(platform::Services &services, const Text &path, TextView section, TextView key)
{
    TextFile file;
    const Text wantedSection = platform::lowerCase(section);
    const Text wantedKey = platform::lowerCase(key);

    // Section search: the first "[...]" whose text matches, anywhere in the file.
    try {
        file.openForReading(path);
        Text sectionCandidate;
        while (!file.atEnd()) {
            const TextView c = file.readChar();
            if (c == u"[") {
                while (!file.atEnd()) {
                    const TextView d = file.readChar();
                    if (d == u"]")
                        break;
                    sectionCandidate += d;
                }
            }
            if (sameCaseless(sectionCandidate, wantedSection)) {
                // The header's line end: a lone LF (a file written on Linux)
                // is all of it; otherwise two characters, whatever they are,
                // so that blanks after "]" still take the place of a CR LF.
                if (file.atEnd() || file.readChar() != u"\n")
                    file.readChars(1);
                break;
            }
            sectionCandidate.clear();
        }
    } catch (const Failure &) {
        services.messageBox(kSectionNotFound, platform::box_style::Ok);
        file.close();
        return {};
    }

    // Key search: whatever stands before the next "=" is the key candidate.
    Text keyCandidate;
    Text valueHolder;
    TextView c;
    Step step = Step::EmptyKey;
    for (;;) {
        try {
            switch (step) {
            case Step::EmptyKey:
                keyCandidate.clear();
                step = Step::EndTest;
                break;
            case Step::EndTest:
                step = file.atEnd() ? Step::CompareKey : Step::ReadChar;
                break;
            case Step::ReadChar:
                c = file.readChar();
                step = Step::TestEquals;
                break;
            case Step::TestEquals:
                step = c == u"=" ? Step::CompareKey : Step::Append;
                break;
            case Step::Append:
                keyCandidate += c;
                step = Step::EndTest;
                break;
            case Step::CompareKey:
                step = sameCaseless(keyCandidate, wantedKey) ? Step::ReadValue : Step::ReadPassed;
                break;
            case Step::ReadValue:
                valueHolder = file.readLine();
                step = Step::Close;
                break;
            case Step::Close:
                file.close();
                return valueHolder;
            case Step::ReadPassed:
                valueHolder = file.readLine();
                step = Step::EmptyKey;
                break;
            }
        } catch (const Failure &) {
            const int answer =
                services.messageBox(kKeyNotFound, platform::box_style::AbortRetryIgnore, kKeyNotFoundTitle);
            if (answer == platform::box_result::Retry)
                continue;
            if (answer == platform::box_result::Ignore) {
                step = stepAfterIgnore(step);
                continue;
            }
            file.close();
            return {};
        }
    }
}

Text Ini_WriteText(TextView text, TextView section, TextView key, TextView value)
{
    Text bracketed = u"[";
    bracketed += platform::trimmed(section);
    bracketed += u']';
    const Text header = platform::lowerCase(bracketed);
    const auto isHeader = [&header](TextView line) { return sameCaseless(platform::trimmed(line), header); };
    // The key's line is the one the reader would take for it: the text before
    // its first "=" is the key, letter case ignored as the reader ignores it.
    const Text wantedKey = platform::lowerCase(key);
    const auto isKeyLine = [&wantedKey](TextView line) {
        const std::size_t eq = line.find(u'=');
        return eq != TextView::npos && sameCaseless(line.substr(0, eq), wantedKey);
    };
    Text keyLine(key);
    keyLine += u'=';
    keyLine += value;

    Text out;
    out.reserve(text.size() + keyLine.size() + 2);
    const auto writeLine = [&out](TextView line) {
        out += line;
        out += u"\r\n";
    };
    TextFile in;
    in.openText(Text(text));
    while (!in.atEnd()) {
        const Text line = in.readLine();
        writeLine(line);
        if (!isHeader(line))
            continue;
        while (!in.atEnd()) {
            const Text inner = in.readLine();
            if (isKeyLine(inner))
                break;
            writeLine(inner);
        }
        writeLine(keyLine);
    }
    return out;
}

void Ini_WriteAll(const Text &path, TextView section, const std::vector<KeyValue> &writes, TextView copyName)
{
    platform::replaceSettingsFile(path, copyName, [&](const platform::Bytes &old) {
        Text text = platform::decodeCp936(old);
        for (const KeyValue &write : writes)
            text = Ini_WriteText(text, section, write.key, write.value);
        return platform::encodeCp936(text);
    });
}

void Ini_Write(const Text &path, TextView section, TextView key, TextView value)
{
    Ini_WriteAll(path, section, {{Text(key), Text(value)}});
}

void Ini_Write(const Text &path, TextView section, TextView key, TextView value, TextView tmpPath)
{
    // Only the name counts: the copy lies beside the file.
    const std::size_t slash = tmpPath.rfind(u'/');
    Ini_WriteAll(path, section, {{Text(key), Text(value)}},
                 slash == TextView::npos ? tmpPath : tmpPath.substr(slash + 1));
}

} // namespace common
