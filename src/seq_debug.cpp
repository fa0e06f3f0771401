/* Aids for sequence authors: the debug-wizard report sent before every
   action, and the list of a sequence's console dialogs. */
#include "seq.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "env.h"
#include "layer.h"
#include "log.h"
#include "seq_dialog.h"

namespace {

/* The report goes only to a listener of this user or root: it carries every
   property of the run. */
bool peer_is_trusted(int fd)
{
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == geteuid() || cred.uid == 0;
}

/* Sends the whole message. A blocked send ends at the socket's time limit
   with what went through; the rest is then given up. */
bool send_all(int fd, const std::string &message)
{
    for (;;) {
        ssize_t n = send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        return n == (ssize_t)message.size();
    }
}

} // namespace

// Builds the report as four "name:value" lines, a blank line and then the environment dump. For
// example, sequence "a.xml", step "s1", anchor "s1" and action "go" give
// "sequence:a.xml\nstep:s1\nanchor:s1\naction:go\n\n" followed by the dump. A null argument
// becomes an empty value.
void seq_debug_send(session_t *session, const char *sequence, const char *step, const char *anchor,
                    const char *action)
{
    std::string message = "sequence:";
    message += sequence ? sequence : "";
    message += "\nstep:";
    message += step ? step : "";
    message += "\nanchor:";
    message += anchor ? anchor : "";
    message += "\naction:";
    message += action ? action : "";
    message += "\n\n";
    // env_dump returns allocated text that is freed here. When it returns null, only the header
    // lines are sent.
    char *dump = env_dump(&session->env);
    if (dump)
        message += dump;
    free(dump);

    char *tmp_dir = env_get_string(session, "tmp_dir");
    std::string path = std::string(tmp_dir ? tmp_dir : "") + "/socket";
    // When tmp_dir is unset, the path becomes just "/socket", but known stays false, so no connect
    // is tried and only the error is logged.
    bool known = tmp_dir != nullptr;
    free(tmp_dir);
    // SOCK_CLOEXEC keeps this descriptor out of any program started through exec while it is open.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        print_log("socket error");
        return;
    }
    /* A listener that stops reading must not stall the wizard: connecting
       and sending give up after a while. */
    struct timeval limit = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path plus its terminating NUL, so the path length must be strictly
    // below its size. A longer path is handled like a failed connect.
    bool fits = known && path.size() < sizeof addr.sun_path;
    if (fits)
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (!fits || connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        print_log("connection error %s", path.c_str());
    } else if (!peer_is_trusted(fd)) {
        warn("dump_debug_info: the listener at %s runs as another user, nothing sent", path.c_str());
    } else if (!send_all(fd, log_mask_secrets(message))) {
        print_log("send error");
    }
    // Reached on every path once socket succeeded, so the descriptor is closed whether or not
    // anything was sent.
    close(fd);
}

void dump_debug_info(session_t *session, xmlNodePtr action)
{
    // Any existing "__debug-wizard__" property turns the report on, whatever its value. Without
    // it, nothing is built or sent.
    if (!session || !action || !env_exists(session, "__debug-wizard__"))
        return;
    seq_attr id(action, "id");
    sequence_t *cur = session->seqs.cur;
    const char *sequence = cur && cur->filename ? cur->filename : "";
    const char *step = "";
    const char *anchor = "";
    // The step prefers the active layer's id over the sequence's current step. The anchor prefers
    // the current sub's id, then the step's. Example: layer "L", step "S", no sub gives step "L",
    // anchor "S".
    if (session->layer && session->layer->id)
        step = session->layer->id;
    else if (cur && cur->cur_step && cur->cur_step->id)
        step = cur->cur_step->id;
    if (cur && cur->cur_sub && cur->cur_sub->id)
        anchor = cur->cur_sub->id;
    else if (cur && cur->cur_step && cur->cur_step->id)
        anchor = cur->cur_step->id;
    // If id.get() yields null, seq_debug_send turns it into an empty action line.
    seq_debug_send(session, sequence, step, anchor, id.get());
}

int sequence_print_dialogs_list(session_t *session)
{
    print_log("sequence_print_dialogs_list: started");
    if (!session) {
        error("sequence_print_dialogs_list: session is NULL");
        return -1;
    }
    init_xml();
    // Only the first loaded sequence is walked. With none loaded, nothing is printed and 0 is
    // still returned.
    sequence_t *seq = session->seqs.seq && session->seqs.num > 0 ? &session->seqs.seq[0] : nullptr;
    xmlNodePtr root = seq && seq->doc ? xmlDocGetRootElement(seq->doc) : nullptr;
    for (xmlNodePtr iface = root ? root->children : nullptr; iface; iface = iface->next) {
        if (!seq_is_element(iface, "interface"))
            continue;
        for (xmlNodePtr dialog = iface->children; dialog; dialog = dialog->next) {
            if (!seq_is_element(dialog, "dialog"))
                continue;
            seq_attr id(dialog, "id");
            print_log("sequence_print_dialogs_list: print \"%s\" dialog", seq_nz(id.get()));
            printf("---------------%s---------------\n", id ? id.get() : "");
            // The flush puts the banner out before anything show_dialog writes for that dialog.
            fflush(stdout);
            // The result of show_dialog is not checked, so one failing dialog does not stop the
            // listing of the rest.
            show_dialog(session, dialog);
        }
    }
    print_log("sequence_sequence_print_dialogs_list: finished");
    return 0;
}
