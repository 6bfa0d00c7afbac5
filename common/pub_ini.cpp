#include "pub_ini.h"

#include "platform/failure.h"
#include "platform/message_box.h"
#include "platform/settings_save.h"
#include "platform/text_file.h"

#include <QFileInfo>

namespace common {

namespace {

using platform::Failure;
using platform::TextFile;

const QString kSectionNotFound = QStringLiteral("节点未找到");
const QString kKeyNotFound = QStringLiteral("在文件中没有找到所要查找的字段");
const QString kKeyNotFoundTitle = QStringLiteral("错误信息");

// `wanted` is already in caseless form; as that form is never shorter than
// its text, a longer candidate is rejected without lowering it.
bool sameCaseless(QStringView candidate, const QString &wanted)
{
    if (candidate.size() > wanted.size())
        return false;
    // The section search compares after every character, mostly with an empty
    // candidate, whose caseless form is empty too.
    if (candidate.isEmpty())
        return wanted.isEmpty();
    return caselessForm(candidate) == wanted;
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
    case Step::EmptyKey: return Step::EndTest;
    case Step::EndTest: return Step::ReadChar;
    case Step::ReadChar: return Step::TestEquals;
    case Step::TestEquals: return Step::Append;
    case Step::Append: return Step::EndTest;
    case Step::CompareKey: return Step::ReadValue;
    case Step::ReadValue: return Step::Close;
    case Step::Close: return Step::Close;
    case Step::ReadPassed: return Step::EmptyKey;
    }
    return Step::Close;
}

} // namespace

QString caselessForm(QStringView text)
{
    QString form;
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i; // a pair is one character, lowered with its run
            continue;
        }
        if (!c.isSurrogate())
            continue;
        form += text.mid(runStart, i - runStart).toString().toLower();
        form += c;
        runStart = i + 1;
    }
    if (runStart == 0)
        return text.toString().toLower();
    form += text.mid(runStart).toString().toLower();
    return form;
}

QString Ini_Read(const QString &path, const QString &section, const QString &key)
{
    TextFile file;
    const QString wantedSection = caselessForm(section);
    const QString wantedKey = caselessForm(key);

    // Section search: the first "[...]" whose text matches, anywhere in the file.
    try {
        file.openForReading(path);
        QString sectionCandidate;
        while (!file.atEnd()) {
            const QChar c = file.readChar();
            if (c == QLatin1Char('[')) {
                while (!file.atEnd()) {
                    const QChar d = file.readChar();
                    if (d == QLatin1Char(']'))
                        break;
                    sectionCandidate.append(d);
                }
            }
            if (sameCaseless(sectionCandidate, wantedSection)) {
                // The header's line end: a lone LF (a file written on Linux)
                // is all of it; otherwise two characters, whatever they are,
                // so that blanks after "]" still take the place of a CR LF.
                if (file.atEnd() || file.readChar() != QLatin1Char('\n'))
                    file.readChars(1);
                break;
            }
            sectionCandidate.clear();
        }
    } catch (const Failure &) {
        platform::messageBox(kSectionNotFound, platform::box_style::Ok);
        file.close();
        return {};
    }

    // Key search: whatever stands before the next "=" is the key candidate.
    QString keyCandidate;
    QString valueHolder;
    QChar c;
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
                step = c == QLatin1Char('=') ? Step::CompareKey : Step::Append;
                break;
            case Step::Append:
                keyCandidate.append(c);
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
            const int answer = platform::messageBox(kKeyNotFound, platform::box_style::AbortRetryIgnore,
                                                    kKeyNotFoundTitle);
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

QString Ini_WriteText(const QString &text, const QString &section, const QString &key, const QString &value)
{
    const QString header = caselessForm(QString(QLatin1Char('[') + section.trimmed() + QLatin1Char(']')));
    const auto isHeader = [&header](const QString &line) { return sameCaseless(QStringView(line).trimmed(), header); };
    // The key's line is the one the reader would take for it: the text before
    // its first "=" is the key, letter case ignored as the reader ignores it.
    const QString wantedKey = caselessForm(key);
    const auto isKeyLine = [&wantedKey](const QString &line) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        return eq >= 0 && sameCaseless(QStringView(line).left(eq), wantedKey);
    };
    const QString keyLine = key + QLatin1Char('=') + value;

    QString out;
    out.reserve(text.size() + keyLine.size() + 2);
    const auto writeLine = [&out](const QString &line) {
        out += line;
        out += QLatin1String("\r\n");
    };
    TextFile in;
    in.openText(text);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        writeLine(line);
        if (!isHeader(line))
            continue;
        while (!in.atEnd()) {
            const QString inner = in.readLine();
            if (isKeyLine(inner))
                break;
            writeLine(inner);
        }
        writeLine(keyLine);
    }
    return out;
}

void Ini_WriteAll(const QString &path, const QString &section, const std::vector<KeyValue> &writes,
                  const QString &copyName)
{
    platform::replaceSettingsFile(path, copyName, [&](const QByteArray &old) {
        QString text = platform::decodeCp936(old);
        for (const KeyValue &write : writes)
            text = Ini_WriteText(text, section, write.key, write.value);
        return platform::encodeCp936(text);
    });
}

void Ini_Write(const QString &path, const QString &section, const QString &key, const QString &value)
{
    Ini_WriteAll(path, section, {{key, value}});
}

void Ini_Write(const QString &path, const QString &section, const QString &key, const QString &value,
               const QString &tmpPath)
{
    Ini_WriteAll(path, section, {{key, value}}, QFileInfo(tmpPath).fileName());
}

} // namespace common
