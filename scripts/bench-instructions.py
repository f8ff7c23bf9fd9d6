#!/usr/bin/env python3
"""Instructions per bit, by step and by part of the model, from callgrind
profiles of zundle2 (see scripts/bench-instructions.sh, which makes them).

  bench-instructions.py LABEL=PROFILE,BYTES ...

Each argument is one profile of one run that coded BYTES bytes (8 * BYTES
bits). With two profiles the second is compared with the first; with four,
the 3rd with the 1st and the 4th with the 2nd (OLD encode, OLD decode, NEW
encode, NEW decode). Costs are exact instruction counts (callgrind's Ir).

Steps are the per-bit step as built for each bit position
(Predictor::updateAt<k>), inclusive, per call: 0 the byte boundary, 4 the
nibble boundary, 3 the bit before it, 8 the plain bits 1, 2, 5, 6 and 7.
Parts are the instructions of the whole run that belong to each piece of
the model, wherever the compiler inlined them (by source file, or by
function for the out-of-line ones), divided by the run's bits.
"""
import re
import sys
from collections import defaultdict

# Functions whose whole inclusive cost is one part, whatever they inline.
FUNCTION_PARTS = [
    (re.compile(r'stepAvx2|stepOne|stepContexts'), 'deferred steps'),
    (re.compile(r'learnAndPredict|predictAvx2|learnAvx2|predictBaseline|learnBaseline'), 'mixer'),
    (re.compile(r'Random::refill|produceAvx2|produce\b'), 'generator'),
    (re.compile(r'MatchModel::onByteBoundary|MatchModel::mapEntry'), 'match model'),
    (re.compile(r'firstSlotOf'), 'lookups'),
]
# Everything else by the source file of the instruction.
FILE_PARTS = [
    ('mixer/', 'mixer'),
    ('coder/Apm', 'map'),
    ('context/DeferredSteps', 'deferred steps'),
    ('context/HashTable', 'lookups'),
    ('context/HashedContext', 'evidence and nibble hashes'),
    ('context/StateTable', 'direct states'),
    ('models/MatchModel', 'match model'),
    ('models/CharModel', 'CharModel (rest)'),
    ('models/SparseModel', 'SparseModel (rest)'),
    ('models/CallTargetModel', 'call targets'),
    ('models/DefaultModel', 'CharModel (rest)'),
    ('context/History', 'history'),
    ('context/Random', 'generator'),
    ('coder/Encoder', 'coder'),
    ('coder/ArithmeticCoder', 'coder'),
    ('coder/Archive', 'coder'),
    ('coder/Predictor', 'predictor, prefetches'),
    ('coder/BitStep', 'predictor, prefetches'),
    ('coder/PrefetchSchedule', 'predictor, prefetches'),
]
PART_ORDER = ['mixer', 'map', 'deferred steps', 'lookups', 'evidence and nibble hashes', 'direct states',
              'match model', 'CharModel (rest)', 'SparseModel (rest)', 'call targets', 'history',
              'generator', 'coder', 'predictor, prefetches', 'other']
STEP_NAMES = {0: 'byte boundary (bit 0)', 4: 'nibble (bit 4)', 3: 'bit 3', 8: 'plain bit'}
STEP_RE = re.compile(r'Predictor::updateAt<(\d+)u')


def part_of_file(name):
    for key, part in FILE_PARTS:
        if '/src/' + key in name:
            return part
    return None


def parse(path):
    """Returns (total, parts, steps): parts[part] = Ir, steps[k] = [incl Ir, calls]."""
    names = {'fl': {}, 'fn': {}}
    total = 0
    fn_self = defaultdict(int)   # function -> self Ir
    fn_incl_calls = defaultdict(int)  # function -> Ir of calls it makes
    fn_calls = defaultdict(int)  # function -> times called
    parts_by_fn_file = defaultdict(int)  # (fn, part or None) -> self Ir
    fn = file = src_file = None
    pending_call = None

    def name(kind, text):
        m = re.match(r'\((\d+)\)(?: (.*))?', text)
        if not m:
            return text
        if m.group(2) is not None:
            names[kind][m.group(1)] = m.group(2)
        return names[kind].get(m.group(1), text)

    with open(path) as f:
        for line in f:
            line = line.rstrip('\n')
            if not line:
                continue
            c = line[0]
            if c.isdigit() or c in '+-*':
                fields = line.split()
                if len(fields) < 2:
                    continue
                cost = int(fields[1])
                if pending_call is not None:
                    fn_incl_calls[fn] += cost
                    pending_call = None
                else:
                    fn_self[fn] += cost
                    total += cost
                    parts_by_fn_file[(fn, part_of_file(src_file or ''))] += cost
                continue
            key, _, value = line.partition('=')
            if key == 'fl':
                file = src_file = name('fl', value)
            elif key in ('fi', 'fe'):
                file = name('fl', value)
                # Compiler headers (intrinsics) count as the source that uses them.
                if '/src/' in file:
                    src_file = file
            elif key == 'fn':
                fn = name('fn', value)
                src_file = file
            elif key in ('cfl', 'cfi'):
                name('fl', value)
            elif key == 'cfn':
                pending_callee = name('fn', value)
            elif key == 'calls':
                pending_call = pending_callee
                fn_calls[pending_callee] += int(value.split()[0])

    def incl(f):
        return fn_self[f] + fn_incl_calls[f]

    parts = defaultdict(int)
    counted = set()
    for f in fn_self:
        for rx, part in FUNCTION_PARTS:
            if rx.search(f):
                parts[part] += fn_self[f]
                counted.add(f)
                break
    for (f, part), cost in parts_by_fn_file.items():
        if f in counted:
            continue
        parts[part or 'other'] += cost

    steps = defaultdict(lambda: [0, 0])
    for f in set(fn_self) | set(fn_calls):
        m = STEP_RE.search(f or '')
        if m:
            k = int(m.group(1))
            steps[k][0] += incl(f)
            steps[k][1] += fn_calls[f]
    return total, parts, steps


def report(runs):
    data = []
    for label, path, nbytes in runs:
        total, parts, steps = parse(path)
        data.append((label, total, parts, steps, 8 * nbytes))
    pairs = []
    if len(data) == 2:
        pairs = [(0, 1)]
    elif len(data) == 4:
        pairs = [(0, 2), (1, 3)]
    cols = []
    for a, b in pairs:
        cols += [a, b, (a, b)]
    if not pairs:
        cols = list(range(len(data)))

    def head(c):
        if isinstance(c, tuple):
            return 'change'
        return data[c][0]

    width = 28
    print(f"{'per bit':<{width}}" + ''.join(f'{head(c):>14}' for c in cols))

    def row(title, value):
        cells = []
        for c in cols:
            if isinstance(c, tuple):
                a, b = value(data[c[0]]), value(data[c[1]])
                cells.append(f'{(b / a - 1) * 100:+13.1f}%' if a else f"{'':>14}")
            else:
                v = value(data[c])
                cells.append(f'{v:14.1f}' if v is not None else f"{'':>14}")
        print(f'{title:<{width}}' + ''.join(cells))

    row('whole run', lambda d: d[1] / d[4])
    print('step, per call')
    for k in (0, 4, 3, 8):
        row('  ' + STEP_NAMES[k], lambda d, k=k: d[3][k][0] / d[3][k][1] if d[3][k][1] else 0.0)
    print('part, per bit')
    for p in PART_ORDER:
        row('  ' + p, lambda d, p=p: d[2].get(p, 0) / d[4])


def main(argv):
    runs = []
    for arg in argv:
        label, _, rest = arg.partition('=')
        path, _, nbytes = rest.rpartition(',')
        runs.append((label, path, int(nbytes)))
    if not runs:
        print(__doc__, file=sys.stderr)
        return 2
    report(runs)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
