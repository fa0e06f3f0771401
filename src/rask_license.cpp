/* The agreement text: a plain file beside the installer, named by a
   property, read whole into eula_text. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "env.h"
#include "log.h"
#include "rask_license.h"
#include "utils.h"

int rask_load_license(session_t *session)
{
    if (!session) {
        error("rask_load_license: session is null");
        return -1;
    }
    std::string name = env_string(session, "EULA_FILE_GUI");
    if (name.empty()) {
        print_log("rask_load_license: EULA_FILE_GUI is not specified. Try to use EULA_FILE.");
        name = env_string(session, "EULA_FILE");
        if (name.empty()) {
            error("rask_load_license: EULA file is not specified");
            return -1;
        }
    }
    char *path = expand_operand(session, name.c_str());
    if (!path || !*path) {
        free(path);
        error("rask_load_license: expanded file name is NULL");
        return -1;
    }
    /* taken as bytes; a NUL byte ends the text */
    char *text = get_file2(path, 1);
    if (!text) {
        /* the package's line says which file; this says why, missing or not
           readable being two different mends */
        struct stat st;
        std::string why;
        if (stat(path, &st) != 0)
            why = strerror(errno);
        else if (S_ISDIR(st.st_mode))
            why = "it is a folder";
        else if (access(path, R_OK) != 0)
            why = strerror(errno);
        else
            why = "it cannot be read";
        error("rask_load_license: cannot open EULA file %s: %s", path, why.c_str());
        env_set_string(session, "EULA_FILE_ERROR", why.c_str());
        free(path);
        return -1;
    }
    free(path);
    int rc = env_set_string(session, "eula_text", text);
    free(text);
    return rc == 0 ? 0 : -1;
}
