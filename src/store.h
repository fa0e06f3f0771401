#ifndef RASK_SRC_STORE_H
#define RASK_SRC_STORE_H

#include "rask/store.h"

#include <stdint.h>

/* Sizes of the byte format. */
#define STORE_TRAILER_SIZE 24
#define STORE_TEXT_MAX 8192          /* a text field must be shorter */
#define STORE_EMPTY_ENTRY_SIZE 140   /* an entry whose fields are all empty */
#define STORE_STREAM_BUFFER (1 << 20)

/* The cipher code for a value of ENCRYPTION_TYPE (null for not set); logs
   "<prefix>decryption type is ..." or the unknown-type error. */
int store_cipher_code(const char *value, const char *prefix);

/* The cipher code of a name ("none", "aes256", "aes", "ze", compared
   without case; null counts as "none"), or -1 when unknown; *label (when
   given) receives the name as the packager prints it. */
int store_cipher_lookup(const char *value, const char **label);

/* The cipher name for a code as the log names it. */
const char *store_cipher_name(int code);

/* True when the entry's component text equals the requested text, or one of
   its ';'-separated pieces does, exactly. */
bool store_component_matches(const char *entry_component, const char *component);

/* Finds the first entry with exactly this name whose component matches, in
   the store's own entries only; -1 when none. Uses the store's name index. */
int store_find_own(cab_t *cab, const char *component, const char *name);

/* Finds an entry in the store and then its attached stores, in lookup order.
   Sets *holder to the store that has it; -1 when none. */
int store_find(cab_t *cab, const char *component, const char *name, cab_t **holder);

/* Releases what a read store holds (its file, entries, attached stores) and
   zeroes the record. The programs keep their stores to the end; layers and
   tests that are done with a store use this. */
void store_free(cab_t *cab);

/* Frees the texts of entries 0 to num that own their texts, then the array. */
void store_items_release(cab_item_t *items, int num);

#ifdef __cplusplus
#include <string>
#include <vector>

/* The packaging mode (parse_bomlist) that also gives, when it fails, the
   reason in one line naming the file concerned. */
int bom_create(struct session_s *session, const char *bomlist, std::string *reason);

/* A plug-in that a document of the package runs: a shell function (an
   action of type plugin_sh or plugin_bash, or a set that names a
   function) or, with library, a C function (an action of type plugin_c);
   line is where the document names it. */
struct bom_shell_use {
    std::string document, component, file, func;
    bool library = false;
    long line = 0;
};
/* Adds to *lines one line (the file, the field or condition, the pattern,
   why) for each validation or condition pattern of the document at path
   that the pattern helper refuses, and to *shells the shell functions it
   runs; a file that is no XML document adds none. */
void bom_check_patterns(const std::string &path, std::vector<std::string> *lines,
                        std::vector<bom_shell_use> *shells = nullptr);
/* A file the packaging mode packs: where it is read from, and the name
   and component of its entry. */
struct bom_packed {
    std::string path, name, component;
};
/* Lines, each naming the file, the line and the column, for what an
   author wrote that a run would refuse or read otherwise than written: a
   document that no reader of the run can read, prerequisite rules that
   the rules reader refuses (or that include a file the package does not
   hold), an edition (a set of COMPONENTS to a fixed list) that names what
   the suite's media do not have. */
void bom_check_authored(const std::vector<bom_packed> &packed, std::vector<std::string> *lines);
/* Warnings, each naming the file, the line and the property, for a field
   that keeps a property which nothing reads: no packed document, template,
   script or product.ini names it, nor the engine itself. What the user
   types there would be used nowhere (a misspelt name, most often). */
void bom_check_kept(const std::vector<bom_packed> &packed, std::vector<std::string> *warnings);

/* Lines for each coexistence rule among the documents at paths that
   matches one of the suite's own packages (a Component of its media). */
void bom_check_coex_rules(const std::vector<std::string> &paths, std::vector<std::string> *lines);

class file_safe_writer;
struct crc_state_s;
/* Copies size bytes at offset of the store's file into the writer, through
   the decipher hook of decipher_code (0: none); with crc, the plain bytes
   also feed that checksum as they pass. 0, or -1 with errno. */
int store_copy_out(const cab_t *cab, int64_t offset, int64_t size, int decipher_code, file_safe_writer &writer,
                   struct crc_state_s *crc = nullptr);

/* Copies the content of one entry of the store holder into the writer,
   deciphered where it is ciphered, and checks it against the entry's
   recorded checksum on the way (store_cksum_check). 0, or -1 with errno
   (EBADMSG for a damaged entry); the caller commits the writer. */
int store_copy_entry(const cab_t *holder, const cab_item_t *item, file_safe_writer &writer);

/* Hands the blocks that hold the texts of a store's entries to the store:
   store_free releases them in place of the single texts. */
void store_adopt_texts(const cab_item_t *items, std::vector<char *> blocks);
#endif

/* Whether a recorded checksum text is to be checked (present and not
   "N/A"), and whether a computed checksum matches it. */
bool store_cksum_is_checked(const char *text);
bool store_cksum_matches(uint32_t computed, const char *text);

/* The check of an entry's content against its recorded checksum: true when
   it matches or nothing is recorded. A damaged entry is an error naming the
   entry and the store, said once on standard error, and the run cannot end
   in success any more (store_damage_seen). */
bool store_cksum_check(const cab_t *holder, const cab_item_t *item, uint32_t computed);

/* True once any entry was found damaged in this process. */
bool store_damage_seen(void);

/* What the last store_read_header on this thread found wrong with the
   program file ("it cannot be read: ...", "its last bytes are no package
   trailer: ..."), or "". */
std::string store_read_failure();

/* Drops the name index of a store whose entries are about to be freed,
   and makes every cached piece of a store's data stale. */
void store_forget_index(const cab_t *cab);

/* Changes whenever a store is read or freed (store_forget_index): what was
   cached of a store under an older value is not used again. */
unsigned store_generation(void);

/* The path of the file behind a store (for messages), or "(unknown)". */
const char *store_file_label(const cab_t *cab, char *buffer, size_t size);

/* Reads exactly size bytes at offset of the store's file; 0 or -1. */
int store_pread_all(const cab_t *cab, int64_t offset, void *buffer, size_t size);

/* True when entries of this component and store are deciphered. */
bool store_entry_is_ciphered(const cab_t *cab, const cab_item_t *item);

/* Runs every full cipher block of buffer through the decipher hook of code
   (in place); the tail shorter than a block stays. 0, or -1 when a hook
   gives no block. */
int store_decipher_blocks(int code, unsigned char *buffer, size_t size);

#ifdef __cplusplus
class file_safe_writer;
/* Writes the content of one entry of the store holder (deciphered where it
   is ciphered) into an open writer and commits it with the entry's stored
   permission. 0, or -1 with errno set (the writer is then left to abort). */
int store_item_write(const cab_t *holder, const cab_item_t *item, file_safe_writer &writer);
/* The stored permission of an entry as a mode: 0 when it has none (the
   writer then gives 0666 less the umask), -1 when it is not octal. */
long store_item_mode(const cab_item_t *item);
#endif

#endif
