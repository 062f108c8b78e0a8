// The few registry keys the engine writes and reads, kept in a small text file in the
// user's configuration folder. The processor key of the local machine is answered from
// the running system instead.
#pragma once
#include <cstddef>
#include <cstdint>

enum class RegistryRoot { ClassesRoot, LocalMachine };

// Key and value names compare ignoring ASCII case; a null or empty value name is the
// key's default value. Every call reports failure instead of raising it.
bool Registry_SetString(const char* key, const char* name, const char* value,
                        RegistryRoot root = RegistryRoot::ClassesRoot);
bool Registry_GetString(const char* key, const char* name, char* out, size_t outSize,
                        RegistryRoot root = RegistryRoot::ClassesRoot);
// A 32-bit number value ("~MHz" of the processor key).
bool Registry_GetDword(const char* key, const char* name, uint32_t* out,
                       RegistryRoot root = RegistryRoot::ClassesRoot);

// The file that holds the keys; null returns to the default
// ($XDG_CONFIG_HOME or ~/.config, then "kestrane/registry.txt"). Tests point it elsewhere.
void Registry_SetFilePath(const char* path);
const char* Registry_FilePath();

// Bounds of what the file stores; longer names or values are refused.
inline constexpr size_t REGISTRY_MAX_KEY = 255;
inline constexpr size_t REGISTRY_MAX_NAME = 255;
inline constexpr size_t REGISTRY_MAX_VALUE = 4096;
inline constexpr size_t REGISTRY_MAX_FILE = 256 * 1024;
