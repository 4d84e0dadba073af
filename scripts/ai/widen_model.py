#!/usr/bin/python3
"""Rewrites an ONNX model whose weights are stored as 16-bit floats into one that computes in 32-bit
floats throughout: every 16-bit initializer and constant is widened, and the casts between the two
float widths, which then have nothing to do, are dropped. Usage: widen_model.py IN.onnx OUT.onnx"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

src, dst = sys.argv[1], sys.argv[2]
model = onnx.load(src)
graph = model.graph
types = {}  # value name -> element type, from the original model
inferred = onnx.shape_inference.infer_shapes(model)
for v in list(inferred.graph.value_info) + list(inferred.graph.input) + list(inferred.graph.output):
    types[v.name] = v.type.tensor_type.elem_type
for t in graph.initializer:
    types[t.name] = t.data_type


def widened(t):
    if t.data_type != TensorProto.FLOAT16:
        return t
    return numpy_helper.from_array(numpy_helper.to_array(t).astype(np.float32), t.name)


inits = [widened(t) for t in graph.initializer]
del graph.initializer[:]
graph.initializer.extend(inits)

floats = (TensorProto.FLOAT16, TensorProto.FLOAT)
rename = {}  # output of a dropped cast -> the value it stands for
kept = []
for node in graph.node:
    if node.op_type == "Constant":
        for a in node.attribute:
            if a.name == "value" and a.t.data_type == TensorProto.FLOAT16:
                a.t.CopyFrom(widened(a.t))
    if node.op_type == "Cast":
        to = next(a.i for a in node.attribute if a.name == "to")
        if to in floats and types.get(node.input[0]) in floats:
            rename[node.output[0]] = node.input[0]
            continue
    kept.append(node)


def source(name):
    while name in rename:
        name = rename[name]
    return name


for node in kept:
    node.input[:] = [source(i) for i in node.input]
outputs = {o.name for o in graph.output}
for name in sorted(outputs & set(rename)):  # a graph output that a dropped cast produced keeps its name
    kept.append(helper.make_node("Identity", [source(name)], [name]))
del graph.node[:]
graph.node.extend(kept)
del graph.value_info[:]
left = [n for n in graph.node if n.op_type == "Cast" and next(a.i for a in n.attribute if a.name == "to") == TensorProto.FLOAT16]
if left or any(t.data_type == TensorProto.FLOAT16 for t in graph.initializer):
    sys.exit("widen_model: 16-bit floats left in the model")
onnx.checker.check_model(model)
onnx.save(model, dst)
