"""A Python model of korvel.random: the generator, the bell-curve tables and
the hashes, and the table of calls roundtrip.nut makes against it."""
import struct
from statistics import NormalDist

M32 = 0xFFFFFFFF
SEED_AT_START = 0x498500B9
LCG_INVERSE = pow(1103515245, -1, 2**32)

# (entry, slope, base) rows every table must hold bit for bit.
FIXED_ROWS = [
    [(0, 0.0015723703, -1.0), (1, 0.00057077344, -0.79873657), (64, 0.000028610157, -0.20242310),
     (128, 0.000022887500, -0.00012200), (255, 0.0016326907, 0.79101563)],
    [(0, 0.0036559103, -1.0), (1, 0.00037908516, -0.53204352), (64, 0.000019311719, -0.13494870),
     (128, 0.000015258594, -0.000061000), (255, 0.0036892891, 0.52777100)],
    [(0, 0.0057342052, -1.0), (1, 0.00018954219, -0.26602170), (64, 0.0000095367186, -0.067474298),
     (128, 0.0000076289061, -0.000030500), (255, 0.0057508945, 0.26388550)],
]
SIGMAS = [0.3, 0.2, 0.1]

def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]

def s32(x):
    x &= M32
    return x - 2**32 if x >= 2**31 else x

def normal_knots(t):
    """Knot k = the sigma-t normal quantile of k/256, clipped to [-1, 1]."""
    d = NormalDist(0, SIGMAS[t])
    return [-1.0] + [min(1.0, max(-1.0, d.inv_cdf(k / 256))) for k in range(1, 256)] + [1.0]

def gauss_table(t):
    """[(slope, base)] * 256 as float32: the normal knots with the fixed rows
    pinning both ends of their entries."""
    knots = normal_knots(t)
    fixed = [(e, f32(s), f32(b)) for e, s, b in FIXED_ROWS[t]]
    for e, s, b in fixed:
        knots[e + 1] = b + 128 * s
    for e, s, b in fixed:
        knots[e] = b
    table = [(f32((knots[i + 1] - knots[i]) / 128), f32(knots[i])) for i in range(256)]
    for e, s, b in fixed:
        table[e] = (s, b)
    return table

def fixed_rows_misfit():
    """The largest distance of a fixed row's knots from its normal curve."""
    worst = 0.0
    for t in range(3):
        knots = normal_knots(t)
        for e, s, b in FIXED_ROWS[t]:
            worst = max(worst, abs(knots[e] - b), abs(knots[e + 1] - (b + 128 * s)))
    return worst

class Model:
    def __init__(self):
        self.seed = SEED_AT_START
        self.tables = [gauss_table(t) for t in range(3)]

    def step(self):
        self.seed = (self.seed + 0x9E3779B9) & M32
        a = self.seed ^ (self.seed >> 16)
        p = a * 0x21F0AAAD
        return ((p >> 32) ^ p) & M32

    def unit(self):
        return (self.step() >> 9) / 2**23

    @staticmethod
    def hash(v):
        v &= M32
        v ^= v >> 8
        v = (v - 0x4AD685B3) & M32
        v ^= (v << 8) & M32
        v = (v * 0x1B56C4E9) & M32
        return v ^ (v >> 8)

    def call(self, name, args):
        ints = [int(a) & M32 for a in args]
        if name == "rnd": return self.step() >> 1
        if name == "frnd": return self.unit()
        if name == "srnd": return f32(2 * self.unit() - 1)
        if name == "rnd_float":
            a, b = f32(args[0]), f32(args[1])
            return f32(a + self.unit() * (b - a))
        if name == "rnd_int": return s32(ints[0] + ((((ints[1] - ints[0] + 1) & M32) * self.step()) >> 32))
        if name == "rnd_bound": return s32((ints[0] * self.step()) >> 32)
        if name == "rnd_range": return s32(ints[0] + ((((ints[1] - ints[0]) & M32) * self.step()) >> 32))
        if name == "gauss_rnd":
            self.seed = (self.seed * 1103515245 + 12345) & M32
            r = (self.seed >> 16) & 0x7FFF
            slope, base = self.tables[args[0]][r >> 7]
            return f32(f32((r & 0x7F) * slope) + base)
        if name == "uint32_hash": return self.hash(ints[0] * 0x68E31DA4)
        if name == "uint_noise1D": return self.hash(ints[0] * 0x68E31DA4 + ints[1])
        if name == "uint_noise2D": return self.hash(ints[0] * 0x68E31DA4 - ints[1] * 0x75D79B0C + ints[2])
        if name == "uint_noise3D":
            return self.hash(ints[0] * 0x68E31DA4 - ints[1] * 0x75D79B0C + ints[2] * 0x164A6B54 + ints[3])
        raise ValueError(name)

def random_table(rng):
    """Rows [function, seed or None, arguments...]: the first draws from the
    seed the process started with; then every generator function from random
    seeds, every entry of every bell table at its first, middle and last step,
    and the hashes over the whole 32-bit range and beyond."""
    def i32():
        return rng.randrange(-2**31, 2**31)
    def seed():
        return rng.randrange(0, 2**32)
    rows = [["rnd", None], ["rnd", None], ["frnd", None]]
    for _ in range(200):
        rows += [["rnd", seed()], ["frnd", seed()], ["srnd", seed()],
                 ["rnd_float", seed(), f32(rng.uniform(-1e4, 1e4)), f32(rng.uniform(-1e4, 1e4))],
                 ["rnd_int", seed(), i32(), i32()], ["rnd_int", seed(), -rng.randrange(100), rng.randrange(100)],
                 ["rnd_bound", seed(), rng.randrange(-2**40, 2**40)], ["rnd_bound", seed(), rng.randrange(1, 1000)],
                 ["rnd_range", seed(), i32(), i32()], ["rnd_range", seed(), rng.randrange(-50, 0), rng.randrange(0, 50)]]
    for t in range(3):
        for entry in range(256):
            for step in (0, 64, 127):
                after = (rng.randrange(2**17) << 15 | entry << 7 | step) << 16 | rng.randrange(2**16)
                after = (after & 0x7FFFFFFF) | (rng.randrange(2) << 31)
                rows.append(["gauss_rnd", ((after - 12345) * LCG_INVERSE) & M32, t])
    rows += [["gauss_rnd", None, rng.randrange(3)] for _ in range(100)]
    for _ in range(200):
        rows += [["uint32_hash", None, i32()], ["uint_noise1D", None, i32(), seed()],
                 ["uint_noise2D", None, i32(), i32(), seed()], ["uint_noise3D", None, i32(), i32(), i32(), seed()],
                 ["uint32_hash", None, rng.randrange(-2**62, 2**62)]]
    return rows

def check(rows, results):
    """Failure texts for the script's [value, seed after] against the model:
    bit for bit everywhere but the bell-table entries between the fixed rows,
    whose quantiles two libraries may round an ulp apart."""
    failures = []
    model = Model()
    if len(results) != len(rows):
        return [f"random table: {len(results)} results for {len(rows)} rows"]
    if results[0][0] != 577514958:
        failures.append(f"first rnd at process start gave {results[0][0]}")
    fixed = {(t, e) for t in range(3) for e, _, _ in FIXED_ROWS[t]}
    for row, (got, got_seed) in zip(rows, results):
        name, seed, args = row[0], row[1], row[2:]
        if seed is not None:
            model.seed = seed & M32
        want = model.call(name, args)
        if name == "gauss_rnd" and (args[0], ((model.seed >> 16) & 0x7FFF) >> 7) not in fixed:
            same = abs(got - want) <= 2e-7
        elif isinstance(want, float):
            same = isinstance(got, float) and struct.pack('<f', got) == struct.pack('<f', want)
        else:
            same = got == want
        if not same or got_seed != s32(model.seed):
            failures.append(f"random {row}: script {got} seed {got_seed}, model {want} seed {s32(model.seed)}")
    if fixed_rows_misfit() > 0.01:
        failures.append(f"the fixed bell-table rows lie {fixed_rows_misfit()} from their normal curves")
    return failures
