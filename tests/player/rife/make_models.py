#!/usr/bin/env python3
"""Writes the tiny ONNX models the frame-interpolation tests run: python3 make_models.py DIR."""
import sys

import onnx
from onnx import TensorProto, helper


def ints(name, values):
    return helper.make_tensor(name, TensorProto.INT64, [len(values)], values)


def planes(src, start, end, out, nodes, inits, axis=1):
    inits += [ints(out + "_s", [start]), ints(out + "_e", [end]), ints(out + "_a", [axis])]
    nodes.append(helper.make_node("Slice", [src, out + "_s", out + "_e", out + "_a"], [out]))


def image_input(name="img"):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, 6, "h", "w"])


def save(path, nodes, inputs, output, inits, out_shape):
    out = helper.make_tensor_value_info(output, TensorProto.FLOAT, out_shape)
    graph = helper.make_graph(nodes, "korvel-test", inputs, [out], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def blend_nodes(nodes, inits, t="timestep", out="out"):
    # out = a * (1 - t) + b * t, a the first three planes, b the last three.
    planes("img", 0, 3, "a", nodes, inits)
    planes("img", 3, 6, "b", nodes, inits)
    inits.append(helper.make_tensor("one", TensorProto.FLOAT, [], [1.0]))
    nodes += [
        helper.make_node("Sub", ["one", t], ["u"]),
        helper.make_node("Mul", ["a", "u"], ["au"]),
        helper.make_node("Mul", ["b", t], ["bt"]),
        helper.make_node("Add", ["au", "bt"], [out]),
    ]


def main(folder):
    scalar = lambda name: helper.make_tensor_value_info(name, TensorProto.FLOAT, [])

    nodes, inits = [], []
    blend_nodes(nodes, inits)
    save(f"{folder}/blend.onnx", nodes, [image_input(), scalar("timestep")], "out", inits, [1, 3, "h", "w"])

    # The second input takes the timestep whatever it is called.
    nodes, inits = [], []
    blend_nodes(nodes, inits, t="anything")
    save(f"{folder}/blend_named.onnx", nodes, [image_input(), scalar("anything")], "out", inits, [1, 3, "h", "w"])

    # One input: the second frame's planes, so the frame order and plane order show.
    nodes, inits = [], []
    planes("img", 3, 6, "out", nodes, inits)
    save(f"{folder}/second.onnx", nodes, [image_input()], "out", inits, [1, 3, "h", "w"])

    # A blend whose output lost its last two rows: the region is stretched to the frame.
    nodes, inits = [], []
    blend_nodes(nodes, inits, out="full")
    planes("full", 0, -2, "out", nodes, inits, axis=2)
    save(f"{folder}/cropped.onnx", nodes, [image_input(), scalar("timestep")], "out", inits, [1, 3, "h2", "w"])

    # Rank 3: the batch dimension squeezed out.
    nodes, inits = [], []
    blend_nodes(nodes, inits, out="full")
    inits.append(ints("axes", [0]))
    nodes.append(helper.make_node("Squeeze", ["full", "axes"], ["out"]))
    save(f"{folder}/rank3.onnx", nodes, [image_input(), scalar("timestep")], "out", inits, [3, "h", "w"])

    # No rows at all.
    nodes, inits = [], []
    planes("img", 0, 3, "a", nodes, inits)
    planes("a", 0, 0, "out", nodes, inits, axis=2)
    save(f"{folder}/empty.onnx", nodes, [image_input()], "out", inits, [1, 3, 0, "w"])

    # A fixed input size, as some exports have: any other frame size fails in the session run.
    nodes, inits = [], []
    planes("img", 0, 3, "out", nodes, inits)
    fixed = helper.make_tensor_value_info("img", TensorProto.FLOAT, [1, 6, 4, 5])
    save(f"{folder}/fixed.onnx", nodes, [fixed], "out", inits, [1, 3, 4, 5])

    # Whole numbers out instead of floats.
    nodes, inits = [], []
    planes("img", 0, 3, "a", nodes, inits)
    nodes.append(helper.make_node("Cast", ["a"], ["out"], to=TensorProto.INT64))
    out = helper.make_tensor_value_info("out", TensorProto.INT64, [1, 3, "h", "w"])
    graph = helper.make_graph(nodes, "korvel-test", [image_input()], [out], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, f"{folder}/int_out.onnx")

    slow(folder, 1_000_000)


def slow(folder, iterations):
    # The blend, after a loop of `iterations` additions on one core: an inference that lasts
    # seconds. The trip count comes from the timestep input, so no optimiser runs the loop ahead.
    nodes, inits = [], []
    blend_nodes(nodes, inits, out="full")
    inits += [
        helper.make_tensor("zero", TensorProto.FLOAT, [], [0.0]),
        helper.make_tensor("trips", TensorProto.FLOAT, [], [float(iterations)]),
        helper.make_tensor("start", TensorProto.FLOAT, [], [0.0]),
        helper.make_tensor("go", TensorProto.BOOL, [], [True]),
    ]
    nodes += [
        helper.make_node("Mul", ["timestep", "zero"], ["t0"]),
        helper.make_node("Add", ["t0", "trips"], ["tf"]),
        helper.make_node("Cast", ["tf"], ["count"], to=TensorProto.INT64),
    ]
    body = helper.make_graph(
        [helper.make_node("Identity", ["cond"], ["cond_out"]),
         helper.make_node("Add", ["v", "step_one"], ["v_out"])],
        "count",
        [helper.make_tensor_value_info("i", TensorProto.INT64, []),
         helper.make_tensor_value_info("cond", TensorProto.BOOL, []),
         helper.make_tensor_value_info("v", TensorProto.FLOAT, [])],
        [helper.make_tensor_value_info("cond_out", TensorProto.BOOL, []),
         helper.make_tensor_value_info("v_out", TensorProto.FLOAT, [])],
        [helper.make_tensor("step_one", TensorProto.FLOAT, [], [1.0])],
    )
    nodes += [
        helper.make_node("Loop", ["count", "go", "start"], ["counted"], body=body),
        helper.make_node("Mul", ["counted", "zero"], ["nothing"]),
        helper.make_node("Add", ["full", "nothing"], ["out"]),
    ]
    save(f"{folder}/slow.onnx", nodes, [image_input(), helper.make_tensor_value_info("timestep", TensorProto.FLOAT, [])],
         "out", inits, [1, 3, "h", "w"])


if __name__ == "__main__":
    main(sys.argv[1])
