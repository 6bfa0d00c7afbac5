#pragma once

// What a Windows program file holds, read from the file itself on Linux:
// its header's flags, its imports (DLL and function names) and its resources
// (type, id, data), for the checks that Wine cannot make (what the loader of
// real Windows takes from the manifest, which DLLs it looks for).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace alarmtest {

struct PeResource
{
    std::uint32_t type = 0;
    std::uint32_t id = 0;
    std::uint32_t language = 0;
    QByteArray data;
};

struct PeImport
{
    QString dll;
    QStringList functions;
};

class PeFile
{
public:
    // A file that is no 64-bit PE image gives problem() and nothing else.
    explicit PeFile(const QString &path);

    const QString &problem() const { return m_problem; }
    std::uint16_t dllCharacteristics() const { return m_dllCharacteristics; }
    std::uint16_t subsystem() const { return m_subsystem; }
    const std::vector<PeImport> &imports() const { return m_imports; }
    const std::vector<PeImport> &delayImports() const { return m_delayImports; }
    const std::vector<PeResource> &resources() const { return m_resources; }
    // The first resource of this type (and id, when given).
    const PeResource *resource(std::uint32_t type, std::optional<std::uint32_t> id = std::nullopt) const;

private:
    std::optional<std::uint32_t> offsetOf(std::uint32_t rva) const;
    QByteArray bytesAt(std::uint32_t rva, std::uint32_t size) const;
    QString nameAt(std::uint32_t rva) const;
    void readImports(std::uint32_t rva, bool delayed);
    void readResources(std::uint32_t rva, std::uint32_t size);

    struct Section
    {
        std::uint32_t address = 0;
        std::uint32_t size = 0;
        std::uint32_t fileOffset = 0;
        std::uint32_t fileSize = 0;
    };
    QByteArray m_bytes;
    QString m_problem;
    std::vector<Section> m_sections;
    std::uint16_t m_dllCharacteristics = 0;
    std::uint16_t m_subsystem = 0;
    std::vector<PeImport> m_imports;
    std::vector<PeImport> m_delayImports;
    std::vector<PeResource> m_resources;
};

// A version resource (VS_VERSIONINFO): the fixed file version and the
// strings of its first StringFileInfo table.
struct VersionInfo
{
    std::uint16_t fileVersion[4] = {};
    std::uint16_t productVersion[4] = {};
    QString table; // e.g. 080404b0
    std::map<QString, QString> strings;
    std::vector<std::uint32_t> translations; // language << 16 | code page
};
std::optional<VersionInfo> parseVersionInfo(const QByteArray &data);

// A message table: id -> text (Unicode or ANSI entries).
std::map<std::uint32_t, QString> parseMessageTable(const QByteArray &data);

namespace pe_resource {
inline constexpr std::uint32_t Icon = 3;
inline constexpr std::uint32_t GroupIcon = 14;
inline constexpr std::uint32_t Version = 16;
inline constexpr std::uint32_t MessageTable = 11;
inline constexpr std::uint32_t Manifest = 24;
} // namespace pe_resource

} // namespace alarmtest
