"""One comparison row for bench/run.sh's table (table.py holds the format).

ours and peer_figure are figures of the same work, seconds unless unit is
"B" (bytes); goal is the largest ours / peer_figure that meets it, or None.
"""


def row(work, ours, peer, peer_figure, goal=None, unit="s"):
    goal_text = "-" if goal is None else f"{goal:g}"
    print(f"@row\t{work}\t{ours:.9g}\t{peer}\t{peer_figure:.9g}\t{goal_text}\t{unit}", flush=True)
