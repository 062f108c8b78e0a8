// What each program is: its kind, name and renderer tag. Where shared code must know which
// program runs (a default that differs, a message), it asks this; the renderer's calls go
// through the interface records of the client and the model loader instead.
#pragma once

enum class BuildKind { D3D8, D3D7, GL, Soft };

struct VariantTable {
    BuildKind kind;
    const char* programName;  // "kestrane-gl", ...
    const char* rendererTag;  // shown in the window title
};

extern const VariantTable* ks_variant;

inline bool Variant_IsGL() { return ks_variant->kind != BuildKind::Soft; }
inline bool Variant_IsSoft() { return ks_variant->kind == BuildKind::Soft; }
inline bool Variant_Is(BuildKind k) { return ks_variant->kind == k; }
