#pragma once
// The program's built-in resources and the pack key among them.

// The bytes of a resource (valid for the life of the process) and their
// count; throws ResourceNotFoundException when there is none.
const void* LoadResourceData(const char* name, const char* type, int* size);
const void* LoadResourceData(int id, const char* type, int* size);

// The pack key (resource CODE/CIPHERCODE), loaded on first use; throws
// ResourceNotFoundException when it is missing.
const unsigned char* GetCipherCode();
int GetCipherCodeSize();
// Empties the cache, so the next use loads the key again (engine start-up).
void ResetCipherCodeCache();
