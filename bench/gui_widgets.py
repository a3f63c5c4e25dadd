# The tkinter twin of bench/gui_widgets.wxl: RUNS times, a window of 100
# labels and 100 buttons in a grid of ten columns, timed from the start of
# the build until the window is mapped and its widgets drawn (Tk draws them
# at idle time after the map); prints each time in milliseconds.
import sys
import time
import tkinter as tk

runs = int(sys.argv[1])
root = tk.Tk()
root.withdraw()
taps = []
for r in range(runs):
    t0 = time.perf_counter()
    top = tk.Toplevel(root)
    top.title(f"Widgets200 {r}")
    for i in range(100):
        tk.Label(top, text="label").grid(row=i // 5, column=(i % 5) * 2)
        tk.Button(top, text="button", command=lambda i=i: taps.append(i)).grid(row=i // 5, column=(i % 5) * 2 + 1)
    top.wait_visibility()
    top.update_idletasks()
    print(f"{(time.perf_counter() - t0) * 1000:.2f}", flush=True)
    top.destroy()
    root.update()
