/*
 * Turns map text into a MapSource: Tokenize splits the whole text into tokens that remember their
 * line, then Map_Parse walks them by index, building entities and boxes as it goes. Checks that
 * span entities or boxes run once the walk is over. The first problem ends the parse through Fail,
 * which throws, so a caller gets a complete map or an exception and not a partial one. Key values
 * stay plain text here; Map_ParseVector reads such a text as three numbers.
 */
#include "tools/mapc/mapsource.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace mapc {

namespace {

// The text has its quotes removed, so quoted is what keeps a value such as "}" or "box" from being
// taken as syntax.
struct Token {
    std::string text;
    bool quoted = false;
    int line = 0;
};

[[noreturn]] void Fail(const std::string& file, int line, const std::string& msg)
{
    throw MapError(file + ":" + std::to_string(line) + ": " + msg);
}

std::vector<Token> Tokenize(const std::string& s, const std::string& file)
{
    std::vector<Token> out;
    int line = 1;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '\n') {
            line++;
            i++;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            i++;
        } else if (c == '#' || (c == '/' && i + 1 < s.size() && s[i + 1] == '/')) {
            // Stops on the newline without consuming it, so the main loop still counts the line.
            while (i < s.size() && s[i] != '\n')
                i++;
        } else if (c == '{' || c == '}') {
            out.push_back({std::string(1, c), false, line});
            i++;
        } else if (c == '"') {
            size_t j = i + 1;
            // There are no escapes, and a newline ends the search, so a missing quote is reported
            // on the line where it was opened.
            while (j < s.size() && s[j] != '"' && s[j] != '\n')
                j++;
            if (j >= s.size() || s[j] != '"')
                Fail(file, line, "unterminated quoted text");
            out.push_back({s.substr(i + 1, j - i - 1), true, line});
            i = j + 1;
        } else {
            size_t j = i;
            // Braces and quotes end a bare word even without a space, so world_root{ gives two
            // tokens. '#' and '/' do not, so a comment has to start where a token could: a#b is
            // one word.
            while (j < s.size() && !std::strchr(" \t\r\n{}\"", s[j]))
                j++;
            out.push_back({s.substr(i, j - i), false, line});
            i = j;
        }
    }
    return out;
}

// The whole text must be a number, so "12x" fails, and v is left alone on failure.
bool ParseInt(const std::string& t, int& v)
{
    if (t.empty())
        return false;
    char* end = nullptr;
    long x = std::strtol(t.c_str(), &end, 10);
    if (*end != 0)
        return false;
    v = static_cast<int>(x);
    return true;
}

// Returns 0 for an unknown name, which is free to mean that because the real contents values are
// all negative.
int ContentsByName(const std::string& n)
{
    if (n == "air")
        return CONTENTS_EMPTY;
    if (n == "solid")
        return CONTENTS_SOLID;
    if (n == "water")
        return CONTENTS_WATER;
    if (n == "slime")
        return CONTENTS_SLIME;
    if (n == "lava")
        return CONTENTS_LAVA;
    if (n == "sky")
        return CONTENTS_SKY;
    return 0;
}

// Which of the six faces a face name selects (bit i = face i).
int FaceMask(const std::string& n)
{
    static const char* single[6] = {"-x", "+x", "-y", "+y", "-z", "+z"};
    for (int i = 0; i < 6; i++)
        if (n == single[i])
            return 1 << i;
    if (n == "all")
        return 63;
    // Bits 0 to 3 are the x and y faces, 1 + 2 + 4 + 8 = 15; +z is bit 5 (32) and -z is bit 4
    // (16).
    if (n == "sides")
        return 15;
    if (n == "top")
        return 32;
    if (n == "bottom")
        return 16;
    return 0;
}

// The cast to unsigned char matters because isalnum is undefined for negative char values, which
// bytes above 127 can be.
bool IsName(const std::string& t)
{
    if (t.empty())
        return false;
    for (char c : t)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}

constexpr int kCoordLimit = 16000; // keeps node boxes and grown hulls inside int16

} // namespace

// The first match wins when a key is repeated. The pointer refers into keys, so adding to keys can
// invalidate it; a missing key gives nullptr.
const std::string* MapEntity::Find(const std::string& key) const
{
    for (const auto& kv : keys)
        if (kv.first == key)
            return &kv.second;
    return nullptr;
}

// On failure, out may already hold the numbers read before the bad one.
bool Map_ParseVector(const std::string& text, double out[3])
{
    std::istringstream in(text);
    for (int i = 0; i < 3; i++)
        if (!(in >> out[i]))
            return false;
    std::string rest;
    // Any further word makes the text invalid, so "0 0 24 5" and "0 0 24x" fail while trailing
    // spaces are accepted.
    return !(in >> rest);
}

MapSource Map_Parse(const std::string& text, const std::string& fileName)
{
    MapSource map;
    map.fileName = fileName;
    std::vector<Token> tok = Tokenize(text, fileName);
    size_t p = 0;
    // Looking ahead past the last token gives nullptr, so each use tests the pointer before
    // reading it.
    auto at = [&](size_t i) -> const Token* { return i < tok.size() ? &tok[i] : nullptr; };

    // Each round takes one whole top-level item. version and novis may stand between entities too,
    // and a later version replaces an earlier one.
    while (p < tok.size()) {
        const Token& t = tok[p];
        if (!t.quoted && t.text == "version") {
            const Token* v = at(p + 1);
            int n = 0;
            if (!v || !ParseInt(v->text, n) || (n != 29 && n != 30))
                Fail(fileName, t.line, "version must be 29 or 30");
            map.version = n;
            p += 2;
            continue;
        }
        if (!t.quoted && t.text == "novis") {
            map.noVis = true;
            p++;
            continue;
        }
        if (t.quoted || !IsName(t.text))
            Fail(fileName, t.line, "expected an entity class name, found \"" + t.text + "\"");
        const Token* open = at(p + 1);
        if (!open || open->quoted || open->text != "{")
            Fail(fileName, t.line, "expected { after " + t.text);
        MapEntity ent;
        ent.className = t.text;
        ent.line = t.line;
        p += 2;
        // Tells an entity ended by } from one where the tokens ran out.
        bool closed = false;
        while (p < tok.size()) {
            const Token& k = tok[p];
            if (!k.quoted && k.text == "}") {
                closed = true;
                p++;
                break;
            }
            if (!k.quoted && k.text == "box") {
                MapBox box;
                box.line = k.line;
                const Token* c = at(p + 1);
                // The assignment inside the condition is intended: it stores the contents and
                // tests for the 0 of an unknown name.
                if (!c || !(box.contents = ContentsByName(c->text)))
                    Fail(fileName, k.line, "box needs a contents: air, solid, water, slime, lava or sky");
                // Tokens p + 2 to p + 4 fill mins and p + 5 to p + 7 fill maxs, with i % 3 as the
                // axis.
                for (int i = 0; i < 6; i++) {
                    const Token* n = at(p + 2 + i);
                    int v = 0;
                    if (!n || n->quoted || !ParseInt(n->text, v))
                        Fail(fileName, k.line, "box needs six integer coordinates");
                    if (v < -kCoordLimit || v > kCoordLimit)
                        Fail(fileName, k.line, "box coordinate out of range");
                    (i < 3 ? box.mins : box.maxs)[i % 3] = v;
                }
                for (int a = 0; a < 3; a++)
                    if (box.mins[a] >= box.maxs[a])
                        Fail(fileName, k.line, "box is empty: each minimum must be below its maximum");
                // Eight tokens are used up: the word box, the contents and six coordinates.
                p += 8;
                // Face settings run until the first bare token without '=', which goes back to the
                // entity loop as a key, another box or the closing brace.
                while (p < tok.size() && !tok[p].quoted && tok[p].text.find('=') != std::string::npos) {
                    const std::string& f = tok[p].text;
                    size_t eq = f.find('=');
                    int mask = FaceMask(f.substr(0, eq));
                    std::string tex = f.substr(eq + 1);
                    if (!mask)
                        Fail(fileName, tok[p].line, "unknown face \"" + f.substr(0, eq) + "\"");
                    if (tex.empty() || tex.size() > 15)
                        Fail(fileName, tok[p].line, "texture names have 1 to 15 characters");
                    // Later settings overwrite earlier ones: all=rock fills the six faces, then
                    // top=ceiling replaces only face 5.
                    for (int i = 0; i < 6; i++)
                        if (mask & (1 << i))
                            box.textures[i] = tex;
                    p++;
                }
                // Checked only after the last setting, since several may cover the box together,
                // such as sides, top and bottom.
                for (const auto& tx : box.textures)
                    if (tx.empty())
                        Fail(fileName, k.line, "box has a face without a texture");
                ent.boxes.push_back(box);
                continue;
            }
            if (k.quoted || !IsName(k.text))
                Fail(fileName, k.line, "expected a key, box or }, found \"" + k.text + "\"");
            // A bare brace is refused as a value so that a key without one cannot swallow the end
            // of its entity; a quoted brace is accepted.
            const Token* v = at(p + 1);
            if (!v || (!v->quoted && (v->text == "{" || v->text == "}")))
                Fail(fileName, k.line, "key " + k.text + " has no value");
            if (k.text == "class_name" || k.text == "model")
                Fail(fileName, k.line, "key " + k.text + " is written by the compiler");
            ent.keys.emplace_back(k.text, v->text);
            p += 2;
        }
        if (!closed)
            Fail(fileName, ent.line, "entity " + ent.className + " has no closing }");
        map.entities.push_back(std::move(ent));
    }

    if (map.entities.empty() || map.entities[0].className != "world_root")
        Fail(fileName, map.entities.empty() ? 1 : map.entities[0].line, "the first entity must be world_root");
    for (size_t i = 1; i < map.entities.size(); i++) {
        const MapEntity& e = map.entities[i];
        if (e.className == "world_root")
            Fail(fileName, e.line, "only the first entity may be world_root");
        for (const MapBox& b : e.boxes)
            if (b.contents != CONTENTS_SOLID)
                Fail(fileName, b.line, "boxes of brush entities must be solid");
    }
    // Sky does not count as open, so a world made only of solid and sky boxes is refused.
    bool anyOpen = false;
    for (const MapBox& b : map.entities[0].boxes)
        anyOpen |= b.contents != CONTENTS_SOLID && b.contents != CONTENTS_SKY;
    if (!anyOpen)
        Fail(fileName, map.entities[0].line, "the world has no air or liquid box");
    return map;
}

} // namespace mapc
