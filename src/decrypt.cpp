#include "decrypt.h"

/* The hooks are where a real cipher would go. No key exists anywhere, so
   every store is plain whatever its code: each hook hands its block back. */

unsigned char *encrypt_buffer(unsigned char *block, int) { return block; }
unsigned char *decrypt_buffer(unsigned char *block, int) { return block; }
unsigned char *AES256_encrypt_buffer(unsigned char *block, int) { return block; }
unsigned char *AES256_decrypt_buffer(unsigned char *block, int) { return block; }
unsigned char *ze_encrypt_buffer(unsigned char *block, int) { return block; }
unsigned char *ze_decrypt_buffer(unsigned char *block, int) { return block; }

cipher_hook_t cipher_encrypt_hook(int code)
{
    switch (code) {
    case DECRYPTION_AES: return encrypt_buffer;
    case DECRYPTION_AES256: return AES256_encrypt_buffer;
    case DECRYPTION_ZE: return ze_encrypt_buffer;
    default: return nullptr;
    }
}

cipher_hook_t cipher_decrypt_hook(int code)
{
    switch (code) {
    case DECRYPTION_AES: return decrypt_buffer;
    case DECRYPTION_AES256: return AES256_decrypt_buffer;
    case DECRYPTION_ZE: return ze_decrypt_buffer;
    default: return nullptr;
    }
}
