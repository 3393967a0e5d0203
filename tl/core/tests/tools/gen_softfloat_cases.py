#!/usr/bin/python3
"""Writes the reference cases of the software floating point.

The expected results come from MPFR (through gmpy2), which rounds the exact
result of every operation once into the target format, subnormals included;
the fp16 round-to-nearest cases are checked against numpy's float16 as well.
Only the IEEE regime is covered: the flush regime, the fixed NaN and the
hardware's saturation rules have no outside reference and are tested from
literal cases.

Where the exact result is zero, the sign follows the hardware's rule (+0,
or -0 toward negative), which MPFR does not model.

Run with the system interpreter (gmpy2 and numpy); it rewrites
../data/softfloat_cases.inc beside this script, or the file given:
    /usr/bin/python3 gen_softfloat_cases.py [output]
"""

import os
import random
import sys
from fractions import Fraction

import gmpy2
import numpy as np

SEED = 20261219


class Fmt:
    def __init__(self, name, code):
        self.name = name
        self.code = code
        self.e = (code >> 8) & 0xF
        self.m = code & 0xFF
        self.bias = (1 << (self.e - 1)) - 1
        self.sign_bit = self.e + self.m
        self.all_ones = (1 << self.e) - 1

    def pattern(self, sign, field, man):
        return (sign << self.sign_bit) | (field << self.m) | man

    def fields(self, bits):
        return ((bits >> self.sign_bit) & 1, (bits >> self.m) & self.all_ones,
                bits & ((1 << self.m) - 1))

    def is_finite(self, bits):
        return self.fields(bits)[1] != self.all_ones

    def value(self, bits):
        """Exact value of a finite pattern as a Fraction."""
        s, f, m = self.fields(bits)
        if f == 0:
            v = Fraction(m) * Fraction(2) ** (1 - self.bias - self.m)
        else:
            v = Fraction(m + (1 << self.m)) * Fraction(2) ** (f - self.bias - self.m)
        return -v if s else v

    def context(self, mode):
        return gmpy2.context(precision=self.m + 1, emin=2 - self.bias - self.m,
                             emax=self.bias + 1, subnormalize=True, round=MPFR_MODES[mode])

    def round(self, q, mode):
        """MPFR's rounding of the non-zero exact rational q, as a pattern."""
        with gmpy2.local_context(self.context(mode)):
            r = gmpy2.mpfr(gmpy2.mpq(q.numerator, q.denominator))
        sign = 1 if q < 0 else 0
        if gmpy2.is_infinite(r):
            return self.pattern(sign, self.all_ones, 0)
        if gmpy2.is_zero(r):
            return self.pattern(sign, 0, 0)
        num, den = abs(r).as_integer_ratio()
        v = Fraction(int(num), int(den))
        top = v.numerator.bit_length() - v.denominator.bit_length()
        if Fraction(2) ** top > v:
            top -= 1
        if top < 1 - self.bias:
            man = v / Fraction(2) ** (1 - self.bias - self.m)
            assert man.denominator == 1 and man < (1 << self.m)
            return self.pattern(sign, 0, int(man))
        field = top + self.bias
        man = v / Fraction(2) ** (top - self.m) - (1 << self.m)
        assert man.denominator == 1 and 0 <= man < (1 << self.m) and field < self.all_ones
        return self.pattern(sign, field, int(man))


F16 = Fmt("f16", 0x50A)
BF16 = Fmt("bf16", 0x807)
F24 = Fmt("f24", 0x80F)
F32 = Fmt("f32", 0x817)
FORMATS = [F16, BF16, F24, F32]

EVEN, ZERO, PINF, NINF = 0, 1, 2, 3
MODES = [EVEN, ZERO, PINF, NINF]
MPFR_MODES = {EVEN: gmpy2.RoundToNearest, ZERO: gmpy2.RoundToZero,
              PINF: gmpy2.RoundUp, NINF: gmpy2.RoundDown}

INT_CODES = [0x108, 0x110, 0x120, 0x008, 0x010, 0x020]


def finite_operand(fmt, rng):
    """A finite pattern drawn to reach zeros, subnormals, the normal range
    and the edges of overflow."""
    sign = rng.getrandbits(1)
    kind = rng.random()
    man = rng.getrandbits(fmt.m)
    if kind < 0.05:
        return fmt.pattern(sign, 0, 0)
    if kind < 0.20:
        return fmt.pattern(sign, 0, man or 1)
    if kind < 0.30:
        return fmt.pattern(sign, rng.choice([1, 2, fmt.all_ones - 1, fmt.all_ones - 2]), man)
    if kind < 0.40:
        return fmt.pattern(sign, rng.randint(1, fmt.all_ones - 1),
                           rng.choice([0, 1, (1 << fmt.m) - 1, man]))
    return fmt.pattern(sign, rng.randint(1, fmt.all_ones - 1), man)


def near_operand(fmt, rng, a):
    """A pattern close in exponent to a, so that sums cancel or carry."""
    s, f, _ = fmt.fields(a)
    field = min(max(f + rng.randint(-3, 3), 0), fmt.all_ones - 1)
    return fmt.pattern(s ^ rng.getrandbits(1), field, rng.getrandbits(fmt.m))


def scaled_pair(fmt, rng, target):
    """Two normal patterns whose product lies near 2^target."""
    ea = rng.randint(1 - fmt.bias, fmt.bias)
    eb = min(max(target - ea, 1 - fmt.bias), fmt.bias)
    return (fmt.pattern(rng.getrandbits(1), ea + fmt.bias, rng.getrandbits(fmt.m)),
            fmt.pattern(rng.getrandbits(1), eb + fmt.bias, rng.getrandbits(fmt.m)))


def add_case(fmt, a, b, mode):
    va, vb = fmt.value(a), fmt.value(b)
    v = va + vb
    if v == 0:
        sa, sb = fmt.fields(a)[0], fmt.fields(b)[0]
        if va == 0 and vb == 0:
            neg = mode == NINF and (sa or sb)
        else:
            neg = mode == NINF
        return fmt.pattern(1 if neg else 0, 0, 0)
    return fmt.round(v, mode)


def mul_case(fmt, a, b, mode):
    v = fmt.value(a) * fmt.value(b)
    if v == 0:
        return fmt.pattern(fmt.fields(a)[0] ^ fmt.fields(b)[0], 0, 0)
    return fmt.round(v, mode)


def fma_case(mf, af, a, b, c, mode):
    sc, fc, _ = af.fields(c)
    vc = Fraction(0) if fc == 0 else af.value(c)  # accumulator subnormals are zeros
    p = mf.value(a) * mf.value(b)
    v = p + vc
    if v == 0:
        sp = mf.fields(a)[0] ^ mf.fields(b)[0]
        if p == 0 and vc == 0 and sp == sc:
            return af.pattern(sp, 0, 0)
        return af.pattern(1 if mode == NINF else 0, 0, 0)
    return af.round(v, mode)


def int_value(code, value):
    w = code & 0xFF
    low = value & ((1 << w) - 1)
    if (code >> 8) == 1 and low >> (w - 1):
        low -= 1 << w
    return low


def int_bounds(code):
    w = code & 0xFF
    if (code >> 8) == 1:
        return -(1 << (w - 1)), (1 << (w - 1)) - 1
    return 0, (1 << w) - 1


def round_to_integer(v, mode):
    if mode == EVEN:
        return round(v)  # ties to even
    if mode == PINF:
        return -((-v.numerator) // v.denominator)
    if mode == NINF:
        return v.numerator // v.denominator
    return int(v)  # toward zero


def rows():
    rng = random.Random(SEED)
    out = []

    # Addition and multiplication, IEEE regime.
    for fmt in FORMATS:
        for mode in MODES:
            for i in range(110):
                a = finite_operand(fmt, rng)
                b = near_operand(fmt, rng, a) if i % 2 else finite_operand(fmt, rng)
                out.append(("kAdd", fmt.code, fmt.code, mode, a, b, 0, add_case(fmt, a, b, mode)))
            for i in range(110):
                if i % 3 == 0:
                    target = rng.choice([-fmt.bias - fmt.m - 3, -fmt.bias - fmt.m,
                                         -fmt.bias - 2, -fmt.bias, fmt.bias, fmt.bias + 1,
                                         -3 * fmt.bias])
                    a, b = scaled_pair(fmt, rng, target)
                else:
                    a, b = finite_operand(fmt, rng), finite_operand(fmt, rng)
                out.append(("kMul", fmt.code, fmt.code, mode, a, b, 0, mul_case(fmt, a, b, mode)))

    # Fused multiply-add: fp16 multiplicands, fp32 or bf16 accumulator.
    for af in (F32, BF16):
        for mode in MODES:
            for i in range(90):
                a, b = finite_operand(F16, rng), finite_operand(F16, rng)
                if i % 3 == 0 and F16.value(a) * F16.value(b) != 0:
                    # An accumulator near the negated product: cancellation.
                    p = -F16.value(a) * F16.value(b)
                    c = af.round(p, rng.choice(MODES))
                    c ^= rng.getrandbits(1) and rng.getrandbits(3)
                else:
                    c = finite_operand(af, rng)
                out.append(("kFma", F16.code, af.code, mode, a, b, c,
                            fma_case(F16, af, a, b, c, mode)))

    # Conversions between formats whose results are roundings of the value.
    def f32_operand_below_2_16():
        while True:
            x = finite_operand(F32, rng)
            field = F32.fields(x)[1]
            if rng.random() < 0.5:
                field = rng.randint(100, 142)  # around the fp16 range
                x = F32.pattern(F32.fields(x)[0], field, F32.fields(x)[2])
            if 0 < field < 143:
                return x

    def normal_operand(fmt):
        while True:
            x = finite_operand(fmt, rng)
            if fmt.fields(x)[1] != 0:
                return x

    def bf16_operand_below_2_16():
        while True:
            x = f32_operand_below_2_16() >> 16
            if BF16.fields(x)[1] != 0:
                return x

    conversions = [
        (F32, F16, f32_operand_below_2_16),
        (BF16, F16, bf16_operand_below_2_16),
        (F32, BF16, lambda: normal_operand(F32)),
        (F16, BF16, lambda: finite_operand(F16, rng)),
        (F16, F32, lambda: finite_operand(F16, rng)),
        (BF16, F32, lambda: normal_operand(BF16)),
        (F24, F32, lambda: finite_operand(F24, rng)),
        (F16, F16, lambda: finite_operand(F16, rng)),
    ]
    for src, dst, draw in conversions:
        for mode in MODES:
            for _ in range(70):
                x = draw()
                v = src.value(x)
                y = dst.round(v, mode) if v != 0 else dst.pattern(src.fields(x)[0], 0, 0)
                out.append(("kCvt", src.code, dst.code, mode, x, 0, 0, y))
    # fp32 to fp24 drops the low bits whatever the mode: rounding toward zero.
    for mode in MODES:
        for _ in range(40):
            x = finite_operand(F32, rng)
            v = F32.value(x)
            y = F24.round(v, ZERO) if v != 0 else F24.pattern(F32.fields(x)[0], 0, 0)
            out.append(("kCvt", F32.code, F24.code, mode, x, 0, 0, y))

    # Integers to floats.
    for code in INT_CODES:
        w = code & 0xFF
        for fmt in FORMATS:
            for mode in MODES:
                for _ in range(18):
                    value = rng.choice([rng.getrandbits(32), rng.getrandbits(w),
                                        (1 << rng.randint(0, w - 1)) + rng.randint(-2, 2)])
                    value &= 0xFFFFFFFF
                    n = int_value(code, value)
                    y = fmt.round(Fraction(n), mode) if n else 0
                    out.append(("kI2F", code, fmt.code, mode, value, 0, 0, y))

    # Floats to integers, subnormals as values, saturating.
    for fmt in FORMATS:
        for code in INT_CODES:
            lo, hi = int_bounds(code)
            w = code & 0xFF
            for mode in MODES:
                for i in range(16):
                    if i % 2:
                        # Halves and near-halves around the integer range.
                        n = Fraction(rng.randint(-(1 << (w + 1)), 1 << (w + 1)), 2)
                        x = fmt.round(n, ZERO) if n else 0
                    else:
                        x = finite_operand(fmt, rng)
                    v = fmt.value(x)
                    r = max(lo, min(hi, round_to_integer(v, mode))) if v else 0
                    out.append(("kF2I", fmt.code, code, mode, x, 0, 0, r & 0xFFFFFFFF))

    # Reciprocal: 1 / x in fp32 with round to nearest even, then narrowed.
    for fmt in FORMATS:
        for _ in range(40):
            x = normal_operand(fmt)
            q = 1 / fmt.value(x)
            wide = F32.round(q, EVEN)
            if F32.fields(wide)[1] == 0:
                continue  # subnormal quotients are the hardware's to flush
            if fmt is F24:
                y = wide >> 8
            elif fmt is F32:
                y = wide
            else:
                y = fmt.round(F32.value(wide), EVEN)
            out.append(("kRcp", fmt.code, fmt.code, EVEN, x, 0, 0, y))
    return out


def check_against_numpy(cases):
    """numpy's float16 arithmetic rounds to nearest even once (through
    float32, which is wide enough): it must agree with MPFR."""
    checked = 0
    for op, c1, c2, mode, a, b, _, y in cases:
        if mode != EVEN:
            continue
        if op in ("kAdd", "kMul") and c1 == F16.code:
            x1 = np.array([a], dtype=np.uint16).view(np.float16)[0]
            x2 = np.array([b], dtype=np.uint16).view(np.float16)[0]
            with np.errstate(over="ignore"):
                r = x1 + x2 if op == "kAdd" else x1 * x2
            got = int(np.array([r], dtype=np.float16).view(np.uint16)[0])
            if r == 0:
                continue  # the zero's sign is the hardware's rule
        elif op == "kCvt" and c1 == F32.code and c2 == F16.code:
            x = np.array([a], dtype=np.uint32).view(np.float32)[0]
            with np.errstate(over="ignore"):
                got = int(np.array([x], dtype=np.float32).astype(np.float16).view(np.uint16)[0])
        else:
            continue
        if got != y:
            sys.exit(f"numpy disagrees on {op} {a:#x} {b:#x}: {got:#x} against {y:#x}")
        checked += 1
    return checked



sys.dont_write_bytecode = True  # leave no cache beside the shared tools
from fixture_output import Fixture  # noqa: E402


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    given = [argument for argument in sys.argv[1:] if argument != "--check"]
    path = given[0] if given else os.path.join(here, "..", "data",
                                                                "softfloat_cases.inc")
    cases = rows()
    checked = check_against_numpy(cases)
    with Fixture(path) as out:
        out.write("// Reference cases of the software floating point, from MPFR (gmpy2);\n")
        out.write(f"// {checked} fp16 round-to-nearest cases also agree with numpy float16.\n")
        out.write("// Generated by tools/gen_softfloat_cases.py; do not edit.\n")
        for op, c1, c2, mode, a, b, c, y in cases:
            out.write(f"{{{op}, {c1:#x}, {c2:#x}, {mode}, {a:#x}, {b:#x}, {c:#x}, {y:#x}}},\n")


if __name__ == "__main__":
    main()
