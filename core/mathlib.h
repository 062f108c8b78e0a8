// Vectors, angles, the box-against-plane test and the small matrix set the engine shares.
#pragma once
#include <cstdint>

// A point, direction or set of angles: [0] pitch, [1] yaw, [2] roll (degrees) for angles.
// A plain array so that VM vectors and file data pass as float* without copies.
using Vec3 = float[3];

constexpr double KS_PI = 3.14159265358979323846;

// A BSP split plane, shared by the model loader, the server and both renderers.
struct SplitPlane {
    Vec3 normal;
    float dist;
    uint8_t type;      // 0..2 axial on x, y, z; 3..5 oblique
    uint8_t signBits;  // bit i set when normal[i] < 0
    uint8_t pad[2];
};

inline void Vec_Add(const Vec3 a, const Vec3 b, Vec3 out)
{
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}
inline void Vec_Subtract(const Vec3 a, const Vec3 b, Vec3 out)
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}
inline void Vec_Scale(const Vec3 in, float s, Vec3 out)
{
    out[0] = in[0] * s;
    out[1] = in[1] * s;
    out[2] = in[2] * s;
}
// out = a + s * b
inline void Vec_MulAdd(const Vec3 a, float s, const Vec3 b, Vec3 out)
{
    out[0] = a[0] + s * b[0];
    out[1] = a[1] + s * b[1];
    out[2] = a[2] + s * b[2];
}
inline void Vec_Copy(const Vec3 in, Vec3 out)
{
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}
inline float Vec_Dot(const Vec3 a, const Vec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void Vec_Clear(Vec3 v) { v[0] = v[1] = v[2] = 0; }

void Vec_Cross(const Vec3 a, const Vec3 b, Vec3 out);
float Vec_Length(const Vec3 v);
// Normalises in place; returns the old length. A zero vector stays as it is.
float Vec_Normalize(Vec3 v);
int Vec_Equal(const Vec3 a, const Vec3 b);
void Vec_ProjectOnPlane(Vec3 out, const Vec3 p, const Vec3 normal);
void Vec_Perpendicular(Vec3 out, const Vec3 unitVector);

void Vec_AnglesToAxes(const Vec3 angles, Vec3 forward, Vec3 right, Vec3 up);

// The angle quantised to 1/65536 of a turn, in [0, 360).
float WrapAngle(float degrees);

// 1 box in front of (or touching) the plane, 2 behind, 3 crossing.
int BoxOnPlaneSide(const Vec3 mins, const Vec3 maxs, const SplitPlane* plane);

// Row-major 3x3, and 3x4 (rotation plus translation column) transforms.
void Mat3_Concat(const float a[3][3], const float b[3][3], float out[3][3]);
void Mat3x4_Concat(const float a[3][4], const float b[3][4], float out[3][4]);

// quotient = floor(numer / denom), remainder never negative; denom must be positive.
void FloorDivMod(double numer, double denom, int* quotient, int* remainder);
int GreatestCommonDivisor(int a, int b);

// Tokenises text (replacing the current command's arguments) and converts up to *count
// numbers into out, zero-filling the rest; *count becomes the number converted.
void ParseFloats(const char* text, float* out, int* count);

// 4x4 matrices are column-major: element [col * 4 + row].
void Mat4_Identity(float out[16]);
void Mat4_AxisRotation(float out[16], float degrees, float x, float y, float z);
void Mat4_Translation(float out[16], float x, float y, float z);
void Mat4_Multiply(const float a[16], const float b[16], float out[16]);
void Mat4_TransformVec4(const float m[16], const float v[4], float out[4]);
void Mat4_ViewFromAngles(float out[16], const Vec3 angles, const Vec3 origin);
// Projects a world point; visible points get x and y in 0..1 and a depth of at most 1.
void Mat4_WorldToScreen(const Vec3 point, Vec3 out, const Vec3 viewAngles, const Vec3 viewOrigin,
                        float aspect, float fovDegrees);
