/*
 * Writes a package store byte by byte as big-endian 64-bit numbers, length-prefixed texts and
 * two-byte separators. build_store fills every kAuto field and writes a header, a zeroed first
 * entry and the entries. A marker, the contents and a trailer follow.
 */
#include "store_bytes.h"

namespace testutil {

std::string i64_bytes(int64_t value)
{
    std::string b(8, '\0');
    // Big-endian through an unsigned cast: 258 gives seven... rather 00 00 00 00 00 00 01 02, and
    // -1 gives eight FF bytes.
    for (int i = 0; i < 8; ++i)
        b[(size_t)i] = (char)(unsigned char)((uint64_t)value >> (56 - 8 * i));
    return b;
}

StoreBytes &StoreBytes::raw(const std::string &bytes)
{
    out_ += bytes;
    return *this;
}

StoreBytes &StoreBytes::i64(int64_t value)
{
    out_ += i64_bytes(value);
    return *this;
}

StoreBytes &StoreBytes::sep()
{
    out_ += "\xAA\xAA";
    return *this;
}

StoreBytes &StoreBytes::text(const std::string &t)
{
    // The length comes first as 8 bytes, with no terminator after the text.
    i64((int64_t)t.size());
    out_ += t;
    return *this;
}

StoreBytes &StoreBytes::entry(const RawEntry &e)
{
    // Fields separated by separators; the install name is written a second time after the target
    // name.
    sep().text(e.component).sep().text(e.name).sep().text(e.install_name).sep().text(e.target_name);
    sep().text(e.install_name).sep().i64(e.type).sep().i64(e.install_size);
    sep().text(e.owner).sep().text(e.group).sep().text(e.permission).sep().text(e.cksum);
    sep().i64(e.store_size).sep().i64(e.store_offset).sep().text(e.condition);
    return *this;
}

StoreBytes &StoreBytes::empty_entry()
{
    RawEntry e;
    e.install_size = e.store_size = e.store_offset = 0;
    return entry(e);
}

std::string store_trailer(int64_t area_size)
{
    return i64_bytes(0) + i64_bytes(24) + i64_bytes(area_size);
}

std::string build_store(std::vector<RawEntry> entries)
{
    int64_t offset = 0;
    std::string data;
    // Offsets add up the actual content sizes, whatever a stated store_size says: contents of 3
    // and 5 bytes get offsets 0 and 3.
    for (RawEntry &e : entries) {
        if (e.install_size == kAuto)
            e.install_size = (int64_t)e.content.size();
        if (e.store_size == kAuto)
            e.store_size = e.install_size;
        if (e.store_offset == kAuto)
            e.store_offset = offset;
        offset += (int64_t)e.content.size();
        data += e.content;
    }
    StoreBytes s;
    s.raw("\xAA\xAA\xAA\xAA").i64((int64_t)entries.size()).sep().empty_entry();
    for (const RawEntry &e : entries)
        s.entry(e);
    s.raw("\xBB\xBB\xBB\xBB").raw(data);
    // The trailer's last value is the length of everything before it.
    return s.bytes() + store_trailer((int64_t)s.bytes().size());
}

}  // namespace testutil
