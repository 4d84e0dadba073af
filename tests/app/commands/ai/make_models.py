#!/usr/bin/python3
"""Writes tiny stand-ins of the background model into the folder given: copy-red.onnx (output 0 is
the red plane of the input plus 0.5, i.e. red / 255), constant.onnx (every score 0.5 via Mul by 0
plus 0.5), two-planes.onnx (red and green planes: more values than the mask needs), small.onnx (a
1 x 1 x 2 x 2 output: too few values)."""
import sys
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

out = sys.argv[1]
inp = helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, 1024, 1024])


def const(name, values, dtype=np.int64):
    return numpy_helper.from_array(np.array(values, dtype=dtype), name)


def save(name, nodes, inits, shape):
    o = helper.make_tensor_value_info("mask", TensorProto.FLOAT, shape)
    g = helper.make_graph(nodes, name, [inp], [o], initializer=inits)
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    onnx.save(m, f"{out}/{name}.onnx")


half = numpy_helper.from_array(np.array(0.5, dtype=np.float32), "half")
zero = numpy_helper.from_array(np.array(0.0, dtype=np.float32), "zero")
save("copy-red", [helper.make_node("Slice", ["image", "s0", "s1", "ax"], ["red"]),
                  helper.make_node("Add", ["red", "half"], ["mask"])],
     [const("s0", [0]), const("s1", [1]), const("ax", [1]), half], [1, 1, 1024, 1024])
save("constant", [helper.make_node("Slice", ["image", "s0", "s1", "ax"], ["red"]),
                  helper.make_node("Mul", ["red", "zero"], ["z"]),
                  helper.make_node("Add", ["z", "half"], ["mask"])],
     [const("s0", [0]), const("s1", [1]), const("ax", [1]), half, zero], [1, 1, 1024, 1024])
save("two-planes", [helper.make_node("Slice", ["image", "s0", "s1", "ax"], ["rg"]),
                    helper.make_node("Add", ["rg", "half"], ["mask"])],
     [const("s0", [0]), const("s1", [2]), const("ax", [1]), half], [1, 2, 1024, 1024])
save("small", [helper.make_node("Slice", ["image", "s0", "s1", "ax"], ["mask"])],
     [const("s0", [0, 0, 0]), const("s1", [1, 2, 2]), const("ax", [1, 2, 3])], [1, 1, 2, 2])
