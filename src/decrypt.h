#ifndef RASK_SRC_DECRYPT_H
#define RASK_SRC_DECRYPT_H

#include "rask/store.h"

typedef unsigned char *(*cipher_hook_t)(unsigned char *block, int length);

/* The hook that ciphers (packaging) or deciphers (reading) blocks of a store
   with this cipher code; null for code 0 and unknown codes. */
cipher_hook_t cipher_encrypt_hook(int code);
cipher_hook_t cipher_decrypt_hook(int code);

#endif
