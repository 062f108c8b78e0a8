// Location names: a text file per map of named boxes, loaded at every server information.
#include "client/loc.h"

#include "client/client.h"
#include "core/common.h"
#include "core/files.h"
#include "model/model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Turns a map's text file of named boxes into a fixed table and finds the box closest to a point.
// A load derives the file name from the world model, reads lines within the file's byte count and
// parses them into the next slot. Lookups scan the slots below the count, so their answers belong
// to the map of the last load.
constexpr size_t kMaxLineKept = 1023;  // the rest of a longer line is dropped
constexpr size_t kMaxNameText = 255;
constexpr float kNoneNear = 999999;

LocationEntry locations[MAX_LOCATIONS];
int numLocations;

// "maps/<name>.bsp" -> "locs/<name>.loc"; false for a world outside "maps/".
bool LocationFileName(const char* model, char* out, size_t size)
{
    if (COM_CompareNoCaseN(model, "maps/", 5))
        return false;
    char base[MAX_QPATH];
    COM_StripExtension(model + 5, base, sizeof base);
    return COM_FormatLimited(out, size, "locs/%s.loc", base) >= 0;
}

// The next line of at most `remaining` bytes (the file may sit inside a pack).
bool ReadLine(FILE* f, int* remaining, std::string* line)
{
    line->clear();
    if (*remaining <= 0)
        return false;
    while (*remaining > 0) {
        int c = fgetc(f);
        if (c == EOF) {
            *remaining = 0;
            break;
        }
        --*remaining;
        if (c == '\n')
            return true;
        if (line->size() < kMaxLineKept)
            line->push_back(char(c));
    }
    // A blank line has already returned true above, so it does not end the load; here a last line
    // without a newline still counts.
    return !line->empty();
}

// The name text after the six numbers: cut at its last double quote, leading tabs,
// blanks and quotes skipped.
void ParseName(const char* rest, char* name)
{
    std::string text(rest, strnlen(rest, kMaxNameText));
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    // With "Red Armor" in quotes, the cut removes the closing quote and the skip below removes the
    // opening one.
    size_t quote = text.rfind('"');
    if (quote != std::string::npos)
        text.resize(quote);
    size_t start = text.find_first_not_of("\t \"");
    COM_CopyBounded(name, start == std::string::npos ? "" : text.c_str() + start, LOCATION_NAME_SIZE);
}

bool ParseLine(const char* line, LocationEntry* e)
{
    float v[6];
    int used = 0;
    // The comma must directly follow each of the first five numbers. A mismatch returns before the
    // entry is touched, so the caller can reuse the slot.
    if (sscanf(line, "%f, %f, %f, %f, %f, %f%n", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &used) != 6)
        return false;
    const char* rest = line + used;
    if (*rest == ',') {
        rest++;
        while (*rest && isspace((unsigned char)*rest))
            rest++;
    }
    e->sizeSum = 0;
    for (int axis = 0; axis < 3; axis++) {
        e->min[axis] = std::min(v[axis], v[axis + 3]);
        e->max[axis] = std::max(v[axis], v[axis + 3]);
        e->sizeSum += e->max[axis] - e->min[axis];
    }
    e->min[2] -= 32;
    e->max[2] += 32;
    ParseName(rest, e->name);
    return true;
}

}  // namespace

void Loc_LoadLocations()
{
    // Emptied first, so each early return below leaves no names from the previous map.
    numLocations = 0;
    char name[MAX_QPATH];
    if (!cl.worldmodel || !LocationFileName(cl.worldmodel->name, name, sizeof name))
        return;
    FILE* f = nullptr;
    int remaining = COM_FOpenFile(name, &f);
    if (remaining < 0 || !f)
        return;
    std::string line;
    while (numLocations < MAX_LOCATIONS && ReadLine(f, &remaining, &line))
        if (ParseLine(line.c_str(), &locations[numLocations]))
            numLocations++;
    fclose(f);
}

const char* Loc_GetLocation(const Vec3 p)
{
    const LocationEntry* best = nullptr;
    float bestDistance = kNoneNear;
    for (int i = 0; i < numLocations; i++) {
        const LocationEntry& e = locations[i];
        float d = 0;
        // Inside a box an axis adds its extent, outside it adds twice the gap as well. After
        // sizeSum is taken off, a point inside scores 64 from the z widening, and one 10 units
        // beyond a side scores 84. On a tie the earlier line wins.
        for (int axis = 0; axis < 3; axis++)
            d += std::fabs(e.min[axis] - p[axis]) + std::fabs(e.max[axis] - p[axis]);
        d -= e.sizeSum;
        if (d < bestDistance) {
            bestDistance = d;
            best = &e;
        }
    }
    return best ? best->name : "somewhere";
}

int Loc_Count() { return numLocations; }

const LocationEntry* Loc_Entry(int index) { return index >= 0 && index < numLocations ? &locations[index] : nullptr; }
