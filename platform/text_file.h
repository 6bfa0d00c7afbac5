#pragma once

#include <QString>

#include <memory>

class QFileDevice;

namespace platform {

// A sequential text file in code page 936, with exactly the primitives the
// configuration code is written against: a double-byte character counts as one
// character, CR and LF are ordinary characters for readChars(), and a line
// ends at CR, CR LF or a lone LF. Lines are written with CR LF. Failures are
// thrown as platform::Failure.
class TextFile
{
public:
    enum class WriteMode {
        // Write straight into the named file (it is created or emptied at open).
        Direct,
        // Write beside the named file and move it into place at close(), so that
        // readers see either the old or the new content, never a part.
        ReplaceAtClose,
    };

    TextFile();
    ~TextFile();
    TextFile(const TextFile &) = delete;
    TextFile &operator=(const TextFile &) = delete;

    void openForReading(const QString &path);
    bool atEnd() const;
    QString readChars(qsizetype count);
    // readChars(1) without building a text.
    QChar readChar();
    QString readLine();

    void openForWriting(const QString &path, WriteMode mode = WriteMode::Direct);
    void writeLine(const QString &text);

    // Closing a file that is not open does nothing. For ReplaceAtClose this is
    // the point where the new content replaces the old one.
    void close();
    bool isOpen() const;

private:
    void throwWriteFailure() const;

    QString m_text;
    qsizetype m_pos = 0;
    bool m_reading = false;
    std::unique_ptr<QFileDevice> m_out;
    QString m_path;
};

// Code page 936 conversions, with a fast path for pure ASCII. A byte that is
// no character of the code page survives a decode and encode unchanged.
QString decodeCp936(const QByteArray &bytes);
QByteArray encodeCp936(const QString &text);

} // namespace platform
