#ifndef RASK_TEST_STORE_BYTES_H
#define RASK_TEST_STORE_BYTES_H

#include <stdint.h>

#include <string>
#include <vector>

namespace testutil {

// Writes package stores byte by byte, valid or not, for reader tests.
const int64_t kAuto = INT64_MIN;   // a number build_store fills in

struct RawEntry {
    std::string component, name, install_name, target_name, owner, group, permission, cksum, condition;
    int64_t type = 0;
    int64_t install_size = kAuto;   // the size of content
    int64_t store_size = kAuto;     // the install size
    int64_t store_offset = kAuto;   // right behind the previous entry
    std::string content;
};

/* An entry of the given component (_internal_ unless told otherwise). */
inline RawEntry named_entry(const std::string &name, const std::string &content,
                            const std::string &component = "_internal_")
{
    RawEntry e;
    e.component = component;
    e.name = name;
    e.content = content;
    return e;
}

class StoreBytes {
  public:
    StoreBytes &raw(const std::string &bytes);
    StoreBytes &i64(int64_t value);
    StoreBytes &sep();
    StoreBytes &text(const std::string &t);   // length, then the bytes
    StoreBytes &entry(const RawEntry &e);     // the 14 fields of an entry record
    StoreBytes &empty_entry();
    const std::string &bytes() const { return out_; }

  private:
    std::string out_;
};

std::string i64_bytes(int64_t value);

// A whole valid store: header with the empty entry 0 and the entries, their
// contents, and the trailer. Numbers left at kAuto are filled in.
std::string build_store(std::vector<RawEntry> entries);

// The trailer for a store area of the given size.
std::string store_trailer(int64_t area_size);

}  // namespace testutil

#endif
