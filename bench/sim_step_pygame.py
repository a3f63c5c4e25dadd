# The twin of bench/sim_step.cpp with pygame: the same crowd on 1920x1080
# (half circles, half squares, radius 2 to 4, up to 200 px/s, seeded), each
# step moving every body, bouncing it off the walls, finding every touching
# pair with Rect.collidelistall (pygame has no circles in its rectangle
# tests: a circle is its bounding square) and answering each pair once:
# velocities exchanged along the axis of the larger overlap-centre distance,
# and the two pushed half a pixel apart. Prints the milliseconds of one step
# for 1,000 and 10,000 bodies.
import os
import random
import time

os.environ.setdefault("PYGAME_HIDE_SUPPORT_PROMPT", "1")
import pygame  # noqa: E402  (python3-pygame)

W, H = 1920, 1080
DT = 0.016


def crowd(n):
    rng = random.Random(1)
    xs, ys, vxs, vys, rs, rects = [], [], [], [], [], []
    for _ in range(n):
        r = rng.uniform(2, 4)
        x, y = rng.uniform(0, W), rng.uniform(0, H)
        xs.append(x)
        ys.append(y)
        vxs.append(rng.uniform(-200, 200))
        vys.append(rng.uniform(-200, 200))
        rs.append(r)
        rects.append(pygame.Rect(int(x - r), int(y - r), int(2 * r), int(2 * r)))
    return xs, ys, vxs, vys, rs, rects


def step(xs, ys, vxs, vys, rs, rects):
    n = len(rects)
    for i in range(n):
        x = xs[i] + vxs[i] * DT
        y = ys[i] + vys[i] * DT
        if x < 0 or x > W - 1:
            x = 0 if x < 0 else W - 1
            vxs[i] = -vxs[i]
        if y < 0 or y > H - 1:
            y = 0 if y < 0 else H - 1
            vys[i] = -vys[i]
        xs[i], ys[i] = x, y
        rc = rects[i]
        rc.x, rc.y = int(x - rs[i]), int(y - rs[i])
    for i in range(n):
        for j in rects[i].collidelistall(rects):
            if j <= i:
                continue
            dx, dy = xs[j] - xs[i], ys[j] - ys[i]
            if abs(dx) >= abs(dy):
                vxs[i], vxs[j] = vxs[j], vxs[i]
                push = 0.5 if dx >= 0 else -0.5
                xs[i] -= push
                xs[j] += push
            else:
                vys[i], vys[j] = vys[j], vys[i]
                push = 0.5 if dy >= 0 else -0.5
                ys[i] -= push
                ys[j] += push


def main():
    for n, steps in ((1000, 40), (10000, 4)):
        state = crowd(n)
        for _ in range(3):
            step(*state)
        t0 = time.perf_counter()
        for _ in range(steps):
            step(*state)
        ms = (time.perf_counter() - t0) * 1000 / steps
        print(f"{n} bodies: {ms:.2f} ms per step")


if __name__ == "__main__":
    main()
