/*
 * Keeps a fixed table of RASK_CDATA_SLOTS slots in the session, each pairing an owned heap copy of
 * an id string with a caller's data pointer and a used flag. session_init_cdata must run first,
 * since adding frees whatever id an unused slot holds. Adding either updates a slot already
 * holding the id or claims a free one; getting returns the data of the first used slot whose id
 * matches; deleting frees the id and clears every matching slot.
 */
#include "session.h"

#include <stdlib.h>
#include <string.h>

#include "log.h"

int session_init_cdata(session_t *session)
{
    if (!session) {
        error("session_init_data: session is null");
        return -1;
    }
    print_log("session_init_cdata: started");
    for (cdata_slot_t &slot : session->cdata) {
        slot.data = nullptr;
        slot.id = nullptr;
        slot.used = 0;
    }
    print_log("session_init_cdata: finished with %d slots", RASK_CDATA_SLOTS);
    return 0;
}

int session_add_cdata(session_t *session, void *data, const char *id)
{
    if (!session) {
        error("session_add_data: session is null");
        return -1;
    }
    if (!id) {
        error("session_add_cdata: cdata id is NULL");
        return -1;
    }
    print_log("session_add_cdata: add cdata %s", id);
    for (int i = 0; i < RASK_CDATA_SLOTS; ++i) {
        cdata_slot_t &slot = session->cdata[i];
        // A slot is reused only when it is in use with an equal id; a free slot that comes before
        // a matching one is claimed first, so one id can end up in several slots.
        bool same = slot.used && slot.id && strcmp(slot.id, id) == 0;
        if (slot.used && !same)
            continue;
        if (!same) {
            char *copy = strdup(id);
            if (!copy) {
                error("session_add_cdata: cdata storage is full");
                return -1;
            }
            // A free slot's id is null after init or delete, so this frees nothing in those cases.
            free(slot.id);
            slot.id = copy;
        }
        // The pointer is stored as given and never freed here; for an id already present only the
        // data is replaced.
        slot.data = data;
        slot.used = 1;
        print_log("session_add_cdata: cdata is added into slot %d", i);
        return 0;
    }
    error("session_add_cdata: cdata storage is full");
    return -1;
}

void *session_get_cdata(session_t *session, const char *id)
{
    if (!session) {
        error("session_get_data: session is null");
        return nullptr;
    }
    if (!id) {
        error("session_get_cdata: cdata id is NULL");
        return nullptr;
    }
    print_log("session_get_cdata: get cdata %s", id);
    for (cdata_slot_t &slot : session->cdata) {
        if (slot.used && slot.id && strcmp(slot.id, id) == 0) {
            print_log("session_get_cdata: cdata %s is found", id);
            return slot.data;
        }
    }
    error("session_get_cdata: cdata is not found");
    return nullptr;
}

int session_delete_cdata(session_t *session, const char *id)
{
    if (!session) {
        error("session_delete_data: session is null");
        return -1;
    }
    if (!id) {
        error("session_delete_cdata: cdata id is NULL");
        return -1;
    }
    print_log("session_delete_cdata: delete cdata %s", id);
    int emptied = 0;
    for (cdata_slot_t &slot : session->cdata) {
        if (slot.used && slot.id && strcmp(slot.id, id) == 0) {
            print_log("session_delete_cdata: cdata %s is found", id);
            slot.data = nullptr;
            free(slot.id);
            slot.id = nullptr;
            slot.used = 0;
            // Every matching slot is cleared, and the call succeeds if at least one was found.
            ++emptied;
        }
    }
    if (emptied)
        return 0;
    error("session_delete_cdata: cdata is not found");
    return -1;
}
