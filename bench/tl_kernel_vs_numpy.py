#!/usr/bin/python3
"""Times numpy on the operands of tl_kernel_bench and prints both sides.

Usage: bench/tl_kernel_vs_numpy.py BUILD/bench/tl_kernel_bench [--repetitions N]

For each case, runs the benchmark program on that case alone (one thread,
the implementation call alone, median of the repetitions), then numpy on
operands of the same shapes and distribution (standard normal, each side
from its own seeded generator), so that both sides of a ratio meet the
machine's load of the same moment. Prints a table
of medians and the ratio kernel / numpy (below 1.0: the kernel is faster).
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import time

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view


def values(shape, seed):
    """f32 elements of a standard normal distribution, as the program's (its
    own generator, so not the same values): random signs."""
    return np.random.default_rng(seed).standard_normal(shape, dtype=np.float32)


def cases():
    """Name -> a function that runs numpy's side once (outputs preallocated
    where numpy takes them, as the kernel's output is)."""
    n = 1024
    big = 1 << 20
    table = {}
    for op, ufunc, out_type in (("Add", np.add, np.float32), ("Mul", np.multiply, np.float32),
                                ("Greater", np.greater, np.bool_)):
        for suffix, lhs_shape, rhs_shape in (("1M", (big,), (big,)), ("rows+row", (n, n), (n,)),
                                             ("rows+column", (n, n), (n, 1))):
            lhs, rhs = values(lhs_shape, 1), values(rhs_shape, 2)
            result = np.empty(np.broadcast_shapes(lhs_shape, rhs_shape), out_type)
            table[f"{op}/{suffix}"] = (lambda u=ufunc, a=lhs, b=rhs, o=result: u(a, b, out=o))
    x = values((n, n), 1)
    out = np.empty_like(x)
    table["ReLU"] = lambda: np.maximum(x, np.float32(0), out=out)

    def sigmoid():
        np.negative(x, out=out)
        np.exp(out, out=out)
        np.add(out, np.float32(1), out=out)
        np.reciprocal(out, out=out)
    table["Sigmoid"] = sigmoid

    def softmax():
        np.subtract(x, x.max(axis=-1, keepdims=True), out=out)
        np.exp(out, out=out)
        np.divide(out, out.sum(axis=-1, keepdims=True), out=out)
    table["Softmax"] = softmax

    gamma, beta = values((n,), 2), values((n,), 3)

    def layer_norm():
        np.subtract(x, x.mean(axis=-1, keepdims=True), out=out)
        variance = np.mean(out * out, axis=-1, keepdims=True)
        np.divide(out, np.sqrt(variance + np.float32(1e-5)), out=out)
        np.multiply(out, gamma, out=out)
        np.add(out, beta, out=out)
    table["LayerNorm"] = layer_norm

    for axis in (0, 1):
        reduced = np.empty((n,), np.float32)
        table[f"ReduceSum/axis{axis}"] = (lambda a=axis, r=reduced: np.sum(x, axis=a, out=r))
        table[f"ReduceMax/axis{axis}"] = (lambda a=axis, r=reduced: np.max(x, axis=a, out=r))
    for size in (256, 1024):
        a, b = values((size, size), 1), values((size, size), 2)
        product = np.empty((size, size), np.float32)
        table[f"MatMul/{size}"] = (lambda a=a, b=b, o=product: np.matmul(a, b, out=o))
    for k in (3, 1):
        image = values((1, 56, 56, 64), 1)
        weight = values((64, k, k, 64), 2)
        bias = values((64,), 3)
        pad = k // 2

        def conv(image=image, weight=weight, bias=bias, k=k, pad=pad):
            padded = np.pad(image, ((0, 0), (pad, pad), (pad, pad), (0, 0)))
            windows = sliding_window_view(padded, (k, k), axis=(1, 2))  # [1, 56, 56, 64, k, k]
            columns = windows.transpose(0, 1, 2, 4, 5, 3).reshape(56 * 56, k * k * 64)
            result = columns @ weight.reshape(64, k * k * 64).T
            result += bias
            return result
        table[f"Conv2dNHWC/{k}x{k}"] = conv
    planes = values((1, 64, 112, 112), 1)

    def max_pool():
        padded = np.pad(planes, ((0, 0), (0, 0), (1, 1), (1, 1)), constant_values=-np.inf)
        return sliding_window_view(padded, (3, 3), axis=(2, 3))[:, :, ::2, ::2].max(axis=(4, 5))
    table["MaxPool/3x3s2"] = max_pool
    transposed = np.empty_like(x)
    table["Transpose"] = lambda: np.copyto(transposed, x.T)
    frame = values((1, 1080, 1920, 3), 1)

    def axis_taps(source, target):
        # Half-pixel centres, clamped: the two source rows or columns and the
        # weight of the second.
        position = np.maximum((np.arange(target, dtype=np.float32) + np.float32(0.5)) *
                              np.float32(source / target) - np.float32(0.5), np.float32(0))
        first = np.minimum(position.astype(np.int64), source - 1)
        second = np.minimum(first + 1, source - 1)
        return first, second, (position - first).astype(np.float32)
    rows = axis_taps(1080, 720)
    columns = axis_taps(1920, 1280)

    def resize():
        top, bottom, wy = rows
        left, right, wx = columns
        upper = frame[:, top] * (1 - wy)[None, :, None, None] + frame[:, bottom] * wy[None, :, None, None]
        return upper[:, :, left] * (1 - wx)[None, None, :, None] + upper[:, :, right] * wx[None, None, :, None]
    table["Resize2dBilinearNHWC/1080p-720p"] = resize
    return table


def pattern(name):
    """The case's name as a benchmark filter, its + and . taken literally."""
    return re.sub(r"([.+])", r"\\\1", name)


def median_time(run, repetitions):
    run()
    samples = []
    for _ in range(repetitions):
        loops = 1
        while True:
            start = time.perf_counter()
            for _ in range(loops):
                run()
            elapsed = time.perf_counter() - start
            if elapsed >= 0.05 or loops >= 1 << 16:
                break
            loops *= 4
        samples.append(elapsed / loops)
    return statistics.median(samples)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program", help="the tl_kernel_bench program")
    parser.add_argument("--repetitions", type=int, default=7)
    parser.add_argument("--filter", default="", help="only the cases whose name contains this")
    args = parser.parse_args()

    env = dict(os.environ, OMP_NUM_THREADS="1")

    def kernel_time(name):
        command = [args.program, f"--benchmark_repetitions={args.repetitions}", "--benchmark_format=json",
                   "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.05",
                   f"--benchmark_filter=^Kernel/{pattern(name)}/"]
        report = json.loads(subprocess.run(command, check=True, capture_output=True, text=True, env=env).stdout)
        for entry in report["benchmarks"]:
            if entry.get("error_occurred"):
                print(f"{entry['run_name']}: {entry.get('error_message')}", file=sys.stderr)
            elif entry.get("aggregate_name") == "median":
                return entry["real_time"] * 1e-6  # us -> s
        return None

    table = cases()
    print(f"{'case':36} {'kernel':>12} {'numpy':>12} {'ratio':>7}")
    worst = 0.0
    for name, run in table.items():
        if args.filter and args.filter not in name:
            continue
        ours = kernel_time(name)
        theirs = median_time(run, args.repetitions)
        if ours is None:
            print(f"{name:36} {'-':>12} {theirs * 1e3:10.3f}ms {'-':>7}")
            continue
        ratio = ours / theirs
        worst = max(worst, ratio)
        print(f"{name:36} {ours * 1e3:10.3f}ms {theirs * 1e3:10.3f}ms {ratio:6.2f}x")
    print(f"numpy {np.__version__}; worst ratio {worst:.2f}x")


if __name__ == "__main__":
    main()
