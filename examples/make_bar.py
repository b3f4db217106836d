#!/usr/bin/env python3
"""Writes the example model: a closed bar, its three per-vertex files.

    python3 make_bar.py [STEM]      (default STEM: bar)

The bar runs along x from 0 to 8 with a 1 x 1 cross-section, its surface
sampled on a lattice of 64 x 8 x 8 cells and split into triangles facing
outwards. Files written:
  STEM.ply   binary little-endian PLY, float x y z, faces of three int indices
  STEM.lin   linear proxy group per vertex: 8 groups, 4 slices along x each
             split in two across the bar (centres off the axis, so that a
             twist of the bar moves them)
  STEM.rot   rotational proxy label per vertex: 32 labels, slices along x
  STEM.ctrl  control label per vertex: all 0 (every vertex free)
"""
import struct
import sys

NX, NY, NZ = 64, 8, 8
LENGTH = 8.0
LINEAR_SLICES, ROTATIONAL_LABELS = 4, 32


def lattice():
    index = {}
    verts = []
    for i in range(NX + 1):
        for j in range(NY + 1):
            for k in range(NZ + 1):
                if i in (0, NX) or j in (0, NY) or k in (0, NZ):
                    index[(i, j, k)] = len(verts)
                    verts.append((i, j, k))
    return index, verts


def faces(index):
    out = []

    def quad(a, b, c, d):  # counter-clockwise seen from outside
        out.append((index[a], index[b], index[c]))
        out.append((index[a], index[c], index[d]))

    for j in range(NY):
        for k in range(NZ):
            quad((0, j, k), (0, j, k + 1), (0, j + 1, k + 1), (0, j + 1, k))
            quad((NX, j, k), (NX, j + 1, k), (NX, j + 1, k + 1), (NX, j, k + 1))
    for i in range(NX):
        for k in range(NZ):
            quad((i, 0, k), (i + 1, 0, k), (i + 1, 0, k + 1), (i, 0, k + 1))
            quad((i, NY, k), (i, NY, k + 1), (i + 1, NY, k + 1), (i + 1, NY, k))
        for j in range(NY):
            quad((i, j, 0), (i, j + 1, 0), (i + 1, j + 1, 0), (i + 1, j, 0))
            quad((i, j, NZ), (i + 1, j, NZ), (i + 1, j + 1, NZ), (i, j + 1, NZ))
    return out


def slice_of(i, count):
    return min(i * count // NX, count - 1)


def main():
    stem = sys.argv[1] if len(sys.argv) > 1 else "bar"
    index, verts = lattice()
    tris = faces(index)
    with open(stem + ".ply", "wb") as f:
        header = ("ply\nformat binary_little_endian 1.0\ncomment Plivora example bar\n"
                  "element vertex %d\nproperty float x\nproperty float y\nproperty float z\n"
                  "element face %d\nproperty list uchar int vertex_indices\nend_header\n"
                  % (len(verts), len(tris)))
        f.write(header.encode("ascii"))
        for i, j, k in verts:
            f.write(struct.pack("<3f", i * LENGTH / NX, j / NY - 0.5, k / NZ - 0.5))
        for a, b, c in tris:
            f.write(struct.pack("<B3i", 3, a, b, c))
    for suffix, value in ((".lin", lambda v: 2 * slice_of(v[0], LINEAR_SLICES) + (2 * v[1] >= NY)),
                          (".rot", lambda v: slice_of(v[0], ROTATIONAL_LABELS)),
                          (".ctrl", lambda v: 0)):
        with open(stem + suffix, "w") as f:
            f.write("\n".join(str(value(v)) for v in verts) + "\n")


if __name__ == "__main__":
    main()
