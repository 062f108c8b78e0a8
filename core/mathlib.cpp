/*
 * Computes the vector, angle, plane and matrix arithmetic declared in the header. The functions
 * keep no state of their own, though ParseFloats goes through the command tokenizer. Angles arrive
 * in degrees and become radians only at the trig calls. The 4x4 routines build on one another:
 * Mat4_WorldToScreen takes its view matrix from Mat4_ViewFromAngles, which chains rotations and a
 * translation through Mat4_Multiply, and then applies its own projection. Bad plane sign bits, a
 * non-positive divisor and null parse arguments go to Sys_FatalError instead of a return code.
 */
#include "core/mathlib.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/sys.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kDegToRad = KS_PI / 180.0;

}  // namespace

// out must not share storage with a or b, since out[0] is written before a[0] and b[0] are read
// for the other components. Right-handed: x cross y gives +z.
void Vec_Cross(const Vec3 a, const Vec3 b, Vec3 out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float Vec_Length(const Vec3 v)
{
    // Summed in double, so a component such as 1e20 does not overflow as its float square would.
    return (float)std::sqrt((double)v[0] * v[0] + (double)v[1] * v[1] + (double)v[2] * v[2]);
}

float Vec_Normalize(Vec3 v)
{
    float length = Vec_Length(v);
    if (length != 0) {
        float inv = 1 / length;
        v[0] *= inv;
        v[1] *= inv;
        v[2] *= inv;
    }
    return length;
}

int Vec_Equal(const Vec3 a, const Vec3 b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

void Vec_ProjectOnPlane(Vec3 out, const Vec3 p, const Vec3 normal)
{
    // Dividing by the squared length lets the normal have any non-zero length. With p (3, 4, 5)
    // and normal (0, 0, 2), nn is 4, d is 10 / 4 = 2.5 and z becomes 5 - 2.5 * 2 = 0.
    float nn = Vec_Dot(normal, normal);
    // A zero normal defines no plane, so p passes through unchanged instead of being divided by
    // zero.
    if (nn == 0) {
        Vec_Copy(p, out);
        return;
    }
    float d = Vec_Dot(normal, p) / nn;
    out[0] = p[0] - d * normal[0];
    out[1] = p[1] - d * normal[1];
    out[2] = p[2] - d * normal[2];
}

void Vec_Perpendicular(Vec3 out, const Vec3 unitVector)
{
    // The axis least aligned with the vector gives the best-conditioned projection.
    int pos = 0;
    // The strict comparison keeps the first of equal components: (1, 0, 0) selects y, and the
    // result is (0, 1, 0).
    float minElem = 1.0f;
    for (int i = 0; i < 3; i++) {
        if (std::fabs(unitVector[i]) < minElem) {
            pos = i;
            minElem = std::fabs(unitVector[i]);
        }
    }
    Vec3 axis = {0, 0, 0};
    axis[pos] = 1.0f;
    Vec_ProjectOnPlane(out, axis, unitVector);
    Vec_Normalize(out);
}

void Vec_AnglesToAxes(const Vec3 angles, Vec3 forward, Vec3 right, Vec3 up)
{
    float sy = (float)std::sin(angles[1] * kDegToRad), cy = (float)std::cos(angles[1] * kDegToRad);
    float sp = (float)std::sin(angles[0] * kDegToRad), cp = (float)std::cos(angles[0] * kDegToRad);
    float sr = (float)std::sin(angles[2] * kDegToRad), cr = (float)std::cos(angles[2] * kDegToRad);

    forward[0] = cp * cy;
    forward[1] = cp * sy;
    forward[2] = -sp;
    right[0] = -sr * sp * cy + cr * sy;
    right[1] = -sr * sp * sy - cr * cy;
    right[2] = -sr * cp;
    up[0] = cr * sp * cy + sr * sy;
    up[1] = cr * sp * sy - sr * cy;
    up[2] = cr * cp;
}

float WrapAngle(float degrees)
{
    // The mask wraps negative angles too: a product of -16384 becomes 49152, which reads back as
    // 270 degrees.
    int quantised = COM_FloatToInt((double)degrees * (65536.0 / 360.0)) & 65535;
    return (float)(quantised * (360.0 / 65536.0));
}

int BoxOnPlaneSide(const Vec3 mins, const Vec3 maxs, const SplitPlane* plane)
{
    if (plane->signBits > 7)
        Sys_FatalError("BoxOnPlaneSide:  Bad signbits");

    // Along a negative normal component the far corner lies at the minimum.
    float far = 0, near = 0;
    // Only two of the eight corners matter, the furthest and the nearest along the normal.
    // signBits must agree with the normal's signs, or the wrong corners are summed.
    for (int i = 0; i < 3; i++) {
        bool negative = (plane->signBits >> i) & 1;
        far += plane->normal[i] * (negative ? mins[i] : maxs[i]);
        near += plane->normal[i] * (negative ? maxs[i] : mins[i]);
    }

    int sides = 0;
    // For normal +z and a box from z 0 to 10, dist 5 gives far 10 and near 0, so 3; dist 0 gives
    // 1, because near equal to dist does not count as behind.
    if (far >= plane->dist)
        sides = 1;
    if (near < plane->dist)
        sides |= 2;
    return sides;
}

// out must be a different array from a and b, as it is written while they are still being read.
void Mat3_Concat(const float a[3][3], const float b[3][3], float out[3][3])
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

void Mat3x4_Concat(const float a[3][4], const float b[3][4], float out[3][4])
{
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++)
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
        // b's translation is rotated by a before a's own is added, so the product applies b first
        // and then a.
        out[i][3] = a[i][0] * b[0][3] + a[i][1] * b[1][3] + a[i][2] * b[2][3] + a[i][3];
    }
}

void FloorDivMod(double numer, double denom, int* quotient, int* remainder)
{
    if (!(denom > 0.0))
        Sys_FatalError("FloorDivMod: bad denominator %d\n", COM_FloatToInt(denom));

    // Floor rather than truncation keeps the remainder non-negative: -7 / 3 gives quotient -3 and
    // remainder -7 + 9 = 2.
    double q = std::floor(numer / denom);
    *quotient = COM_FloatToInt(q);
    *remainder = COM_FloatToInt(numer - q * denom);
}

int GreatestCommonDivisor(int a, int b)
{
    // Euclid on magnitudes: a negative input would otherwise never reach a zero remainder.
    unsigned ua = a < 0 ? 0u - (unsigned)a : (unsigned)a;
    unsigned ub = b < 0 ? 0u - (unsigned)b : (unsigned)b;
    while (ub != 0) {
        unsigned r = ua % ub;
        ua = ub;
        ub = r;
    }
    // Only a magnitude of 2147483648, from INT_MIN paired with itself or zero, exceeds int, and it
    // is clamped. Two zeros give 0.
    return ua > 2147483647u ? 2147483647 : (int)ua;
}

void ParseFloats(const char* text, float* out, int* count)
{
    if (!text || !out || !count)
        Sys_FatalError("ParseFloats() wrong params");

    Cmd_TokenizeString(text);
    int wanted = *count < 0 ? 0 : *count;
    int converted = Cmd_Argc() < wanted ? Cmd_Argc() : wanted;
    for (int i = 0; i < converted; i++)
        out[i] = COM_StringToFloat(Cmd_Argv(i));
    for (int i = converted; i < wanted; i++)
        out[i] = 0;
    *count = converted;
}

void Mat4_Identity(float out[16])
{
    for (int i = 0; i < 16; i++)
        out[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// The axis must already have unit length; it is not normalised here, and another length would add
// scaling.
void Mat4_AxisRotation(float out[16], float degrees, float x, float y, float z)
{
    double rad = degrees * kDegToRad;
    float c = (float)std::cos(rad), s = (float)std::sin(rad), t = 1 - c;

    Mat4_Identity(out);
    out[0] = t * x * x + c;
    out[1] = t * x * y + s * z;
    out[2] = t * x * z - s * y;
    out[4] = t * x * y - s * z;
    out[5] = t * y * y + c;
    out[6] = t * y * z + s * x;
    out[8] = t * x * z + s * y;
    out[9] = t * y * z - s * x;
    out[10] = t * z * z + c;
}

void Mat4_Translation(float out[16], float x, float y, float z)
{
    Mat4_Identity(out);
    out[12] = x;
    out[13] = y;
    out[14] = z;
}

void Mat4_Multiply(const float a[16], const float b[16], float out[16])
{
    float r[16];  // out may alias a or b
    for (int col = 0; col < 4; col++)
        for (int row = 0; row < 4; row++) {
            float sum = 0;
            // The product applies b to a vector first, then a.
            for (int k = 0; k < 4; k++)
                sum += a[k * 4 + row] * b[col * 4 + k];
            r[col * 4 + row] = sum;
        }
    std::memcpy(out, r, sizeof r);
}

void Mat4_TransformVec4(const float m[16], const float v[4], float out[4])
{
    float r[4];
    for (int row = 0; row < 4; row++)
        r[row] = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row] * v[3];
    std::memcpy(out, r, sizeof r);
}

void Mat4_ViewFromAngles(float out[16], const Vec3 angles, const Vec3 origin)
{
    // The GL view convention: x forward becomes -z, z up becomes y.
    float step[16];
    // Each step is multiplied on the right, so a point meets them in reverse: the translation to
    // the eye first, then yaw, pitch and roll undone, and the axis swap last.
    Mat4_AxisRotation(out, -90, 1, 0, 0);
    Mat4_AxisRotation(step, 90, 0, 0, 1);
    Mat4_Multiply(out, step, out);
    Mat4_AxisRotation(step, -angles[2], 1, 0, 0);
    Mat4_Multiply(out, step, out);
    Mat4_AxisRotation(step, -angles[0], 0, 1, 0);
    Mat4_Multiply(out, step, out);
    Mat4_AxisRotation(step, -angles[1], 0, 0, 1);
    Mat4_Multiply(out, step, out);
    Mat4_Translation(step, -origin[0], -origin[1], -origin[2]);
    Mat4_Multiply(out, step, out);
}

void Mat4_WorldToScreen(const Vec3 point, Vec3 out, const Vec3 viewAngles, const Vec3 viewOrigin,
                        float aspect, float fovDegrees)
{
    float view[16];
    Mat4_ViewFromAngles(view, viewAngles, viewOrigin);

    // Near plane 4, no far plane.
    float t = 4.0f * (float)std::tan(fovDegrees * kDegToRad / 2);
    float proj[16] = {};
    // fovDegrees is the vertical angle; aspect, width over height, narrows x only.
    proj[0] = 8 / (2 * t * aspect);
    proj[5] = 8 / (2 * t);
    proj[10] = -1;
    proj[11] = -1;
    proj[14] = -8;

    float world[4] = {point[0], point[1], point[2], 1};
    float eye[4], clip[4];
    Mat4_TransformVec4(view, world, eye);
    Mat4_TransformVec4(proj, eye, clip);

    if (clip[3] == 0) {
        // On the eye plane: report it beyond the far side so callers skip it.
        out[0] = out[1] = 0;
        out[2] = 2;
        return;
    }
    // Maps -1..1 to 0..1. A point 8 units ahead has clip z 8 - 8 = 0 and depth 0.5; one behind the
    // eye comes out with a depth above 1.
    out[0] = (clip[0] / clip[3] + 1) / 2;
    out[1] = (clip[1] / clip[3] + 1) / 2;
    out[2] = (clip[2] / clip[3] + 1) / 2;
}
