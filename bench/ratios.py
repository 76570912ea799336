"""Prints Google Benchmark results as a table with ratios against their peers.

A benchmark named BM_<Engine>_<Case> or BM_<Engine>/<arg> is paired with its
peer by the table below; the ratio is engine time / peer time (below 1 is
faster than the peer). Each pair is also a row of bench/run.sh's table.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchrow import row  # noqa: E402

PEERS = {
    "BM_TypedFormat": ["BM_Snprintf"],
    "BM_EngineAlloc": ["BM_Malloc"],
    "BM_FrameMem": ["BM_Malloc"],
    "BM_SqTable": ["BM_StdMap"],
    "BM_SqIntern": ["BM_StdSet"],
    "BM_Engine": ["BM_OpenSsl", "BM_Zlib"],
    "BM_Velorn": ["BM_Lua"],
    "BM_BlkText": ["BM_RapidJson", "BM_JsonCpp"],
    "BM_BlkDump": ["BM_BlkText"],
    "BM_BlkBinSave": ["BM_BlkTextSave"],
    "BM_BlkTree": ["BM_UnorderedMap", "BM_RapidJson"],
    "BM_Analysis": ["BM_Compile"],
    "BM_OvBencode": ["BM_LtBdecode"],
    "BM_OvJson": ["BM_JsonCpp"],
    "BM_OvSession": ["BM_JsonCpp"],
}

# (benchmark, peer): the largest engine time / peer time that meets the goal.
GOALS = {
    ("BM_BlkText_Warm20MB", "BM_RapidJson"): 3.0,
    ("BM_BlkText_Tree20MB", "BM_RapidJson"): 1.5,
    ("BM_OvBencode_FileList", "BM_LtBdecode"): 1.0,
}

SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def split(name):
    head, _, rest = name.partition("/")
    parts = head.split("_", 2)
    prefix = "_".join(parts[:2])
    case = (parts[2] if len(parts) > 2 else "") + ("/" + rest if rest else "")
    return prefix, case


def main(path):
    with open(path) as f:
        results = json.load(f)["benchmarks"]
    iterations = [r for r in results if r.get("run_type", "iteration") == "iteration"]
    times = {r["name"]: r["real_time"] * SECONDS[r.get("time_unit", "ns")] for r in iterations}
    for name, t in times.items():
        prefix, case = split(name)
        line = f"   {name:<40} {t * 1e3:12.4f} ms"
        for peer in PEERS.get(prefix, []):
            other = peer + ("_" + case if case and not case.startswith("/") else case)
            if other in times:
                line += f"   ratio vs {peer}: {t / times[other]:.2f}"
                row(name, t, other, times[other], GOALS.get((name, peer)))
        print(line)


if __name__ == "__main__":
    main(sys.argv[1])
