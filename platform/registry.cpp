// Registry stand-in. One line per value: root, key, value name and value, separated by
// tabs, with backslash escapes for backslash, tab, newline and carriage return. The file is
// rewritten whole through a temporary file and a rename, so a crash never leaves half of it.
#include "platform/registry.h"
#include "platform/system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One line of the file with its escapes already removed; the root is held as the text from
// RootName.
struct RegistryEntry {
    std::string root;
    std::string key;
    std::string name;
    std::string value;
};

std::string filePath;  // empty: the default
// Worked out by CurrentPath on first need and then kept, so later changes to the environment have
// no effect. While no folder is found it stays empty and the search is repeated.
std::string defaultPath;

// Under LocalMachine both getters answer this key from ProcessorValue and do not look in the file.
constexpr const char* kProcessorKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

const char* RootName(RegistryRoot root) { return root == RegistryRoot::LocalMachine ? "HKLM" : "HKCR"; }

// Folds only A to Z and ignores the locale; bytes above 127 must match exactly.
bool EqualNoCase(const std::string& a, const char* b)
{
    size_t n = strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// After this no field holds a raw tab or newline, which is what lets Load split on those two
// characters before it unescapes anything.
std::string Escape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// False on a stray or unknown escape.
bool Unescape(const char* begin, const char* end, std::string* out)
{
    out->clear();
    for (const char* p = begin; p < end; p++) {
        if (*p != '\\') {
            *out += *p;
            continue;
        }
        // A backslash as the last character has nothing to escape, so the field is refused.
        if (++p == end)
            return false;
        switch (*p) {
        case '\\': *out += '\\'; break;
        case 't': *out += '\t'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        default: return false;
        }
    }
    return true;
}

// An explicit path wins, then an absolute XDG_CONFIG_HOME, then the home folder from HOME or the
// password database. Empty means none was found, and callers must check for that.
const std::string& CurrentPath()
{
    if (!filePath.empty())
        return filePath;
    if (defaultPath.empty()) {
        std::string base;
        const char* xdg = getenv("XDG_CONFIG_HOME");
        // A relative value is ignored, since the file would otherwise move with the working
        // directory.
        if (xdg && xdg[0] == '/') {
            base = xdg;
        } else {
            const char* home = getenv("HOME");
            if (!home || home[0] != '/') {
                const passwd* pw = getpwuid(getuid());
                home = pw ? pw->pw_dir : nullptr;
            }
            if (home && home[0] == '/')
                base = std::string(home) + "/.config";
        }
        if (!base.empty())
            defaultPath = base + "/kestrane/registry.txt";
    }
    return defaultPath;
}

// Reads every well-formed line; false when the file exists but cannot be read whole,
// so that a rewrite never drops what it could not see.
bool Load(const std::string& path, std::vector<RegistryEntry>* entries)
{
    entries->clear();
    FILE* f = fopen(path.c_str(), "rbe");
    // A file that does not exist yet counts as an empty store, which lets the first
    // Registry_SetString create it. Other open errors are failures.
    if (!f)
        return errno == ENOENT;
    std::string data;
    char chunk[4096];
    size_t n;
    bool ok = true;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        data.append(chunk, n);
        // An oversized file fails as a whole; parsing only its first part would make the next Save
        // cut off the rest.
        if (data.size() > REGISTRY_MAX_FILE) {
            ok = false;
            break;
        }
    }
    if (ferror(f))
        ok = false;
    fclose(f);
    if (!ok)
        return false;

    size_t pos = 0;
    while (pos < data.size()) {
        size_t eol = data.find('\n', pos);
        // The last line may lack its newline.
        if (eol == std::string::npos)
            eol = data.size();
        const char* line = data.data() + pos;
        const char* lineEnd = data.data() + eol;
        pos = eol + 1;

        const char* fields[5];
        int count = 0;
        fields[count++] = line;
        // Records where each field starts and stops at five, enough to tell that there are too
        // many. The tab before a field's start is the end of the field before it, hence the - 1
        // below.
        for (const char* p = line; p < lineEnd && count < 5; p++)
            if (*p == '\t')
                fields[count++] = p + 1;
        // A line with the wrong number of fields is passed over without failing the load.
        if (count != 4)
            continue;
        RegistryEntry e;
        if (!Unescape(fields[0], fields[1] - 1, &e.root) || !Unescape(fields[1], fields[2] - 1, &e.key) ||
            !Unescape(fields[2], fields[3] - 1, &e.name) || !Unescape(fields[3], lineEnd, &e.value))
            continue;
        // The limits match those in Registry_SetString and apply to the unescaped text. An empty
        // name is allowed because it stands for the key's default value.
        if (e.key.empty() || e.key.size() > REGISTRY_MAX_KEY || e.name.size() > REGISTRY_MAX_NAME ||
            e.value.size() > REGISTRY_MAX_VALUE)
            continue;
        entries->push_back(std::move(e));
    }
    return true;
}

// Creates the folder before each slash but not the last component: /a/b/c.txt makes /a and /a/b.
// Starting at 1 skips the root slash, and folders that already exist are accepted.
bool MakeParents(const std::string& path)
{
    for (size_t i = 1; i < path.size(); i++) {
        if (path[i] != '/')
            continue;
        std::string dir = path.substr(0, i);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Writes a complete new file beside the old one and then renames it over. On any failure the
// temporary file is removed and the old file stays as it was.
bool Save(const std::string& path, const std::vector<RegistryEntry>& entries)
{
    if (!MakeParents(path))
        return false;
    // Being in the same folder keeps the rename within one file system, and the process id keeps
    // two processes from writing the same temporary file.
    std::string tmp = path + ".tmp" + std::to_string((long)getpid());
    FILE* f = fopen(tmp.c_str(), "wbe");
    if (!f)
        return false;
    bool ok = true;
    for (const RegistryEntry& e : entries) {
        std::string line = Escape(e.root) + '\t' + Escape(e.key) + '\t' + Escape(e.name) + '\t' + Escape(e.value) + '\n';
        if (fwrite(line.data(), 1, line.size(), f) != line.size())
            ok = false;
    }
    // Buffered data may reach the disk only here, so a full disk can first show up in fclose; this
    // must be checked before the rename.
    if (fclose(f) != 0)
        ok = false;
    if (ok && rename(tmp.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok)
        unlink(tmp.c_str());
    return ok;
}

// The local machine's processor key comes from the running system.
bool ProcessorValue(const char* name, std::string* text, uint32_t* number)
{
    char model[256];
    uint32_t mhz = 0;
    if (!Plat_ProcessorInfo(model, sizeof model, &mhz))
        return false;
    if (EqualNoCase("ProcessorNameString", name)) {
        // Plat_ProcessorInfo succeeds when it finds either the name or the speed, so each one is
        // checked separately.
        if (!model[0])
            return false;
        if (text)
            *text = model;
        return true;
    }
    if (EqualNoCase("~MHz", name)) {
        if (!mhz)
            return false;
        if (number)
            *number = mhz;
        return true;
    }
    return false;
}

// Reads the file anew on each call, so edits from outside are seen. The first matching entry wins.
bool Find(const char* key, const char* name, RegistryRoot root, std::string* value)
{
    if (!key || !key[0])
        return false;
    if (!name)
        name = "";
    std::vector<RegistryEntry> entries;
    const std::string& path = CurrentPath();
    if (path.empty() || !Load(path, &entries))
        return false;
    for (const RegistryEntry& e : entries)
        if (EqualNoCase(e.root, RootName(root)) && EqualNoCase(e.key, key) && EqualNoCase(e.name, name)) {
            *value = e.value;
            return true;
        }
    return false;
}

}  // namespace

// Loads all entries, changes or adds one, and writes everything back. Arguments that are too long
// are refused before the file is touched.
bool Registry_SetString(const char* key, const char* name, const char* value, RegistryRoot root)
{
    if (!name)
        name = "";
    if (!key || !key[0] || !value || strlen(key) > REGISTRY_MAX_KEY || strlen(name) > REGISTRY_MAX_NAME ||
        strlen(value) > REGISTRY_MAX_VALUE)
        return false;
    const std::string& path = CurrentPath();
    if (path.empty())
        return false;
    std::vector<RegistryEntry> entries;
    if (!Load(path, &entries))
        return false;
    bool found = false;
    for (RegistryEntry& e : entries)
        if (EqualNoCase(e.root, RootName(root)) && EqualNoCase(e.key, key) && EqualNoCase(e.name, name)) {
            // An unchanged value ends the call without rewriting the file. The comparison is
            // exact, although the names were matched without regard to case.
            if (e.value == value)
                return true;
            e.value = value;
            found = true;
            break;
        }
    if (!found)
        entries.push_back({RootName(root), key, name, value});
    return Save(path, entries);
}

// On failure the buffer is left untouched, and a value that does not fit is a failure, not a cut
// string.
bool Registry_GetString(const char* key, const char* name, char* out, size_t outSize, RegistryRoot root)
{
    if (!out || outSize == 0)
        return false;
    std::string value;
    bool ok = (root == RegistryRoot::LocalMachine && key && EqualNoCase(kProcessorKey, key))
                  ? ProcessorValue(name ? name : "", &value, nullptr)
                  : Find(key, name, root, &value);
    // Equality is refused too because of the terminating zero: 8 characters need an outSize of at
    // least 9.
    if (!ok || value.size() >= outSize)
        return false;
    memcpy(out, value.c_str(), value.size() + 1);
    return true;
}

// Accepts a decimal number that fills the whole value and fits 32 bits: 4294967295 passes, while
// 4294967296 and 12abc are refused.
bool Registry_GetDword(const char* key, const char* name, uint32_t* out, RegistryRoot root)
{
    if (!out)
        return false;
    if (root == RegistryRoot::LocalMachine && key && EqualNoCase(kProcessorKey, key))
        return ProcessorValue(name ? name : "", nullptr, out);
    std::string value;
    if (!Find(key, name, root, &value) || value.empty())
        return false;
    char* end = nullptr;
    // strtoull reports overflow through errno but does not clear it on success, so an old error
    // must be removed first.
    errno = 0;
    unsigned long long v = strtoull(value.c_str(), &end, 10);
    // strtoull accepts a minus sign and wraps the result, so -18446744073709551615 would arrive as
    // 1; the first character is tested to refuse it.
    if (errno || *end || v > 0xFFFFFFFFull || value[0] == '-')
        return false;
    *out = (uint32_t)v;
    return true;
}

// The text is copied, and an empty path works like null and brings back the default.
void Registry_SetFilePath(const char* path) { filePath = path ? path : ""; }

// The pointer lasts until the path is changed. It gives an empty string when no folder could be
// found.
const char* Registry_FilePath() { return CurrentPath().c_str(); }
