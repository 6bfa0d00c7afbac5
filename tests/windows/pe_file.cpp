/*
 * Reads a PE image into memory once and picks its structures apart by byte offset, without mapping
 * it as a loader would. The constructor does the parsing: it checks the signatures, records the
 * sections, then follows the data directories to imports and resources, and the accessors hand out
 * what it stored. Addresses inside the image are RVAs, which offsetOf turns into file offsets
 * through the section list. parseVersionInfo and parseMessageTable work separately on a resource's
 * bytes. The parsers share little-endian readers that give 0 outside the buffer.
 */
#include "pe_file.h"

#include <QFile>

#include <cstring>

namespace alarmtest {

namespace {

// Little-endian, so the bytes 34 12 give 0x1234. A read that does not fit gives 0, which the loops
// below take as an end mark or an empty count.
std::uint16_t u16(const QByteArray &b, qsizetype at)
{
    if (at < 0 || at + 2 > b.size())
        return 0;
    // Through unsigned char, since a signed char of 0x80 or more would be sign-extended and set
    // the high bits of the result.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t u32(const QByteArray &b, qsizetype at)
{
    return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

std::uint64_t u64(const QByteArray &b, qsizetype at)
{
    return static_cast<std::uint64_t>(u32(b, at)) | static_cast<std::uint64_t>(u32(b, at + 4)) << 32;
}

} // namespace

PeFile::PeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_problem = QStringLiteral("cannot read ") + path;
        return;
    }
    m_bytes = file.readAll();
    const std::uint32_t pe = u32(m_bytes, 0x3c);
    // The length 4 is given because the literal contains NULs, at which a plain C string
    // comparison would stop.
    if (m_bytes.left(2) != "MZ" || m_bytes.mid(pe, 4) != QByteArray("PE\0\0", 4)) {
        m_problem = path + QStringLiteral(" is no PE image");
        return;
    }
    const std::uint32_t coff = pe + 4;
    const std::uint16_t sections = u16(m_bytes, coff + 2);
    const std::uint16_t optionalSize = u16(m_bytes, coff + 16);
    const std::uint32_t optional = coff + 20;
    // 0x20b marks PE32+. The offsets 108 and 112 used below hold for that layout only; in a 32-bit
    // image the directories start elsewhere.
    if (u16(m_bytes, optional) != 0x20b) {
        m_problem = path + QStringLiteral(" is no 64-bit image");
        return;
    }
    m_subsystem = u16(m_bytes, optional + 68);
    m_dllCharacteristics = u16(m_bytes, optional + 70);
    const std::uint32_t directories = optional + 112;
    const std::uint32_t directoryCount = u32(m_bytes, optional + 108);
    // The section table follows the optional header, whose size the file states itself because the
    // number of directories can vary.
    const std::uint32_t table = optional + optionalSize;
    for (std::uint16_t i = 0; i < sections; ++i) {
        const std::uint32_t s = table + 40u * i;
        // Section's order is address, size, file offset, file size, while the file stores the
        // virtual size (8) before the address (12); hence the swapped offsets.
        m_sections.push_back({u32(m_bytes, s + 12), u32(m_bytes, s + 8), u32(m_bytes, s + 20), u32(m_bytes, s + 16)});
    }
    // A directory beyond the stated count is reported as {0, 0}, the same as one that is present
    // but empty, so callers need one test for both.
    const auto directory = [&](std::uint32_t index) -> std::pair<std::uint32_t, std::uint32_t> {
        if (index >= directoryCount)
            return {0, 0};
        return {u32(m_bytes, directories + 8 * index), u32(m_bytes, directories + 8 * index + 4)};
    };
    // Directories 1, 13 and 2 are imports, delayed imports and resources. They are read only after
    // the sections are recorded, as offsetOf finds nothing without them.
    if (const auto [rva, size] = directory(1); rva && size)
        readImports(rva, false);
    if (const auto [rva, size] = directory(13); rva && size)
        readImports(rva, true);
    if (const auto [rva, size] = directory(2); rva && size)
        readResources(rva, size);
}

// With address 0x1000, size 0x300, file offset 0x400 and file size 0x200, RVA 0x1010 gives 0x410.
// RVA 0x1250 gives nullopt: it lies in the section's memory but has no bytes in the file.
std::optional<std::uint32_t> PeFile::offsetOf(std::uint32_t rva) const
{
    for (const Section &s : m_sections) {
        if (rva >= s.address && rva < s.address + std::max(s.size, s.fileSize) && rva - s.address < s.fileSize)
            return s.fileOffset + (rva - s.address);
    }
    return std::nullopt;
}

QByteArray PeFile::bytesAt(std::uint32_t rva, std::uint32_t size) const
{
    const auto offset = offsetOf(rva);
    return offset ? m_bytes.mid(*offset, size) : QByteArray();
}

QString PeFile::nameAt(std::uint32_t rva) const
{
    const auto offset = offsetOf(rva);
    if (!offset)
        return {};
    // Without a terminating NUL the name runs to the end of the file, as mid takes -1 for "the
    // rest".
    const qsizetype end = m_bytes.indexOf('\0', *offset);
    return QString::fromLatin1(m_bytes.mid(*offset, end < 0 ? -1 : end - *offset));
}

void PeFile::readImports(std::uint32_t rva, bool delayed)
{
    // IMAGE_IMPORT_DESCRIPTOR (20 bytes) or IMAGE_DELAYLOAD_DESCRIPTOR (32).
    const std::uint32_t step = delayed ? 32 : 20;
    for (std::uint32_t entry = rva;; entry += step) {
        const auto at = offsetOf(entry);
        if (!at)
            break;
        // The descriptor list has no count; an entry without a name ends it.
        const std::uint32_t nameRva = u32(m_bytes, *at + (delayed ? 4 : 12));
        if (nameRva == 0)
            break;
        PeImport import{nameAt(nameRva), {}};
        // Prefers the table of names. A normal descriptor may leave it 0, and then the address
        // table at 16, which holds the same entries in the file, stands in.
        std::uint32_t thunks = delayed ? u32(m_bytes, *at + 16) : u32(m_bytes, *at);
        if (thunks == 0 && !delayed)
            thunks = u32(m_bytes, *at + 16);
        for (std::uint32_t t = thunks;; t += 8) {
            const auto thunk = offsetOf(t);
            if (!thunk)
                break;
            const std::uint64_t value = u64(m_bytes, *thunk);
            if (value == 0)
                break;
            // The top bit marks an import by number: 0x8000000000000011 becomes "#17". Otherwise
            // the value is the RVA of a 2-byte hint followed by the name, hence the + 2.
            if (value & (1ull << 63))
                import.functions << QStringLiteral("#%1").arg(value & 0xffff);
            else
                import.functions << nameAt(static_cast<std::uint32_t>(value) + 2);
        }
        (delayed ? m_delayImports : m_imports).push_back(import);
    }
}

void PeFile::readResources(std::uint32_t rva, std::uint32_t size)
{
    const QByteArray tree = bytesAt(rva, size);
    // Type, name and language: three levels of IMAGE_RESOURCE_DIRECTORY.
    const auto entries = [&](std::uint32_t dir) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> list;
        // Named entries and numbered ones are counted separately but lie in one run of 8-byte
        // entries after the 16-byte header.
        const std::uint32_t count = u16(tree, dir + 12) + u16(tree, dir + 14);
        for (std::uint32_t i = 0; i < count; ++i)
            list.emplace_back(u32(tree, dir + 16 + 8 * i), u32(tree, dir + 16 + 8 * i + 4));
        return list;
    };
    constexpr std::uint32_t kSubdirectory = 0x80000000u;
    for (const auto &[type, typeDir] : entries(0)) {
        if (!(typeDir & kSubdirectory))
            continue;
        for (const auto &[id, idDir] : entries(typeDir & ~kSubdirectory)) {
            if (!(idDir & kSubdirectory))
                continue;
            for (const auto &[language, dataEntry] : entries(idDir & ~kSubdirectory)) {
                if (dataEntry & kSubdirectory)
                    continue;
                // Directory offsets count from the start of the tree, but a data entry holds an
                // RVA, so the data is fetched through bytesAt and not from tree.
                m_resources.push_back({type, id, language, bytesAt(u32(tree, dataEntry), u32(tree, dataEntry + 4))});
            }
        }
    }
}

// Without an id the first match in tree order is returned, or nullptr if there is none. The
// pointer leads into m_resources and must not outlive this object.
const PeResource *PeFile::resource(std::uint32_t type, std::optional<std::uint32_t> id) const
{
    for (const PeResource &r : m_resources) {
        if (r.type == type && (!id || r.id == *id))
            return &r;
    }
    return nullptr;
}

namespace {

// One node of a version resource: wLength, wValueLength, wType, its key in
// UTF-16, the value and the children, each on a 4-byte boundary.
struct VersionNode
{
    QString key;
    QByteArray value;
    std::uint16_t type = 0;
    std::vector<VersionNode> children;
};

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
qsizetype aligned(qsizetype at)
{
    return (at + 3) & ~qsizetype(3);
}

std::optional<VersionNode> versionNode(const QByteArray &data, qsizetype at)
{
    const std::uint16_t length = u16(data, at);
    // The three header words take 6 bytes. Refusing less also keeps the child loop moving, since
    // it advances by each child's length.
    if (length < 6 || at + length > data.size())
        return std::nullopt;
    VersionNode node;
    const std::uint16_t valueLength = u16(data, at + 2);
    node.type = u16(data, at + 4);
    qsizetype p = at + 6;
    while (p + 1 < at + length && u16(data, p) != 0) {
        node.key += QChar(u16(data, p));
        p += 2;
    }
    // Skips the key's NUL, then the padding. For VS_VERSION_INFO at 0, the 15 characters end at
    // 36, the NUL at 38, and the value starts at 40.
    p = aligned(p + 2);
    // Text nodes (type 1) give their value length in UTF-16 units, binary ones in bytes: a length
    // of 5 means 10 bytes for text.
    const qsizetype valueSize = node.type == 1 ? 2 * valueLength : valueLength;
    node.value = data.mid(p, valueSize);
    p = aligned(p + valueSize);
    while (p < at + length) {
        const auto child = versionNode(data, p);
        if (!child)
            break;
        // A node's length leaves out the padding behind it, so the next sibling is found by
        // rounding up.
        p = aligned(p + u16(data, p));
        node.children.push_back(*child);
    }
    return node;
}

QString utf16Text(const QByteArray &bytes)
{
    QString text;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const QChar c(u16(bytes, i));
        if (c.isNull())
            break;
        text += c;
    }
    return text;
}

} // namespace

std::optional<VersionInfo> parseVersionInfo(const QByteArray &data)
{
    const auto root = versionNode(data, 0);
    // The fixed block takes 52 bytes and opens with this signature; checking both first lets the
    // version words below be read at fixed offsets.
    if (!root || root->key != QStringLiteral("VS_VERSION_INFO") || root->value.size() < 52 ||
        u32(root->value, 0) != 0xFEEF04BDu)
        return std::nullopt;
    VersionInfo info;
    // Each 32-bit half carries two parts, high word first: 0x00010002 and 0x00030004 give 1, 2, 3,
    // 4.
    const auto split = [](std::uint32_t ms, std::uint32_t ls, std::uint16_t *out) {
        out[0] = static_cast<std::uint16_t>(ms >> 16);
        out[1] = static_cast<std::uint16_t>(ms);
        out[2] = static_cast<std::uint16_t>(ls >> 16);
        out[3] = static_cast<std::uint16_t>(ls);
    };
    split(u32(root->value, 8), u32(root->value, 12), info.fileVersion);
    split(u32(root->value, 16), u32(root->value, 20), info.productVersion);
    for (const VersionNode &block : root->children) {
        if (block.key == QStringLiteral("StringFileInfo") && !block.children.empty() && info.table.isEmpty()) {
            info.table = block.children.front().key;
            for (const VersionNode &entry : block.children.front().children)
                info.strings[entry.key] = utf16Text(entry.value);
        } else if (block.key == QStringLiteral("VarFileInfo")) {
            for (const VersionNode &var : block.children) {
                // Each translation is two words, language first: 0x0804 and 0x04b0 become
                // 0x080404b0.
                for (qsizetype i = 0; i + 3 < var.value.size(); i += 4)
                    info.translations.push_back(static_cast<std::uint32_t>(u16(var.value, i)) << 16 |
                                                u16(var.value, i + 2));
            }
        }
    }
    return info;
}

std::map<std::uint32_t, QString> parseMessageTable(const QByteArray &data)
{
    std::map<std::uint32_t, QString> messages;
    const std::uint32_t blocks = u32(data, 0);
    // Block records take 12 bytes after the 4-byte count. The size test ends the loop when the
    // count promises more records than the data holds.
    for (std::uint32_t b = 0; b < blocks && 4 + 12 * (b + 1) <= static_cast<std::uint32_t>(data.size()); ++b) {
        const std::uint32_t low = u32(data, 4 + 12 * b);
        const std::uint32_t high = u32(data, 8 + 12 * b);
        qsizetype at = u32(data, 12 + 12 * b);
        // Entries do not carry their ids: the first belongs to low, and each next one in the block
        // to the id after it.
        for (std::uint32_t id = low; id <= high && at + 4 <= data.size(); ++id) {
            const std::uint16_t length = u16(data, at);
            const std::uint16_t flags = u16(data, at + 2);
            // The length includes the entry's own 4-byte header. A smaller one is malformed, and 0
            // would leave at on the same entry.
            if (length < 4)
                break;
            const QByteArray text = data.mid(at + 4, length - 4);
            // Bit 0 of the flags marks UTF-16 text.
            messages[id] = flags & 1 ? utf16Text(text) : QString::fromLatin1(text.left(text.indexOf('\0')));
            at += length;
        }
    }
    return messages;
}

} // namespace alarmtest
