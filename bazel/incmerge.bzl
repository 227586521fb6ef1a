"""incmerge_merge: a merge of incmerge as a Bazel action.

    load("@incmerge//:incmerge.bzl", "incmerge_merge")

    incmerge_merge(
        name = "book",
        src = "book.txt",
        parts = glob(["chapters/**/*.txt"]),
        out = "book.out",
    )

The directives name parts from the folder of the BUILD file, as if incmerge
ran there. The merge sees the declared inputs alone, under every execution
strategy: a directive that names a part nobody declared fails with
incmerge's own message. It then tells Bazel which declared parts it did
not read, so an edit of one of them runs nothing again. Its command line
and its environment hold no absolute path, so machines share its results
through a disk or remote cache.
"""

def _layout_path(file):
    # Where a file lies in the workspace's layout, a generated file at the
    # place of a source one: the execution path without its output root.
    path = file.short_path
    if path.startswith("../"):
        return "external/" + path[3:]
    return path

def _relative(path, start):
    if start == "":
        return path
    if path.startswith(start + "/"):
        return path[len(start) + 1:]
    return "../" * (start.count("/") + 1) + path

def _incmerge_merge_impl(ctx):
    out = ctx.outputs.out
    unused = ctx.actions.declare_file(ctx.label.name + ".incmerge-unused")
    dir = "/".join([
        part
        for part in [ctx.label.workspace_root, ctx.label.package]
        if part
    ])
    src = ctx.file.src
    inputs = depset([src] + ctx.files.parts).to_list()

    # The script runs by its first line (#!/bin/sh), so the action's command
    # line holds execution paths alone and is the same on every machine.
    # Windows runs no such line: there Bazel's own shell (MSYS2's bash)
    # runs it, whose full path the command line then holds.
    args = ctx.actions.args()
    if ctx.configuration.host_path_separator == ";":
        executable = ctx.attr._sh[platform_common.ToolchainInfo].path
        args.add(ctx.file._merge)
    else:
        executable = ctx.file._merge
    args.add(ctx.executable.incmerge)
    args.add(out)
    args.add(unused)
    args.add(dir if dir else ".")
    args.add(_relative(_layout_path(src), dir))
    args.add(len(inputs))
    for file in inputs:
        args.add(_layout_path(file))
        args.add(file)
    args.add_all(ctx.attr.includes)

    ctx.actions.run(
        executable = executable,
        arguments = [args],
        inputs = inputs + [ctx.file._merge],
        tools = [ctx.attr.incmerge[DefaultInfo].files_to_run],
        outputs = [out, unused],
        unused_inputs_list = unused,
        # A fixed PATH, the same on every machine: part of the cache key.
        env = {"PATH": "/usr/local/bin:/usr/bin:/bin"},
        mnemonic = "IncmergeMerge",
        progress_message = "Merging %s" % out.short_path,
    )
    return [
        DefaultInfo(files = depset([out])),
        OutputGroupInfo(incmerge_unused = depset([unused])),
    ]

incmerge_merge = rule(
    implementation = _incmerge_merge_impl,
    doc = "Merges src with the parts its #include directives name.",
    attrs = {
        "src": attr.label(
            doc = "The input file, whose directives name the parts.",
            allow_single_file = True,
            mandatory = True,
        ),
        "parts": attr.label_list(
            doc = "Every file a directive may name, at any depth: labels " +
                  "or a glob. A part left out is missing in the merge.",
            allow_files = True,
        ),
        "out": attr.output(
            doc = "The merged file.",
            mandatory = True,
        ),
        "includes": attr.string_list(
            doc = "Folders, from the BUILD file's folder, passed as " +
                  "-I DIR each, for a program that searches them.",
        ),
        "incmerge": attr.label(
            doc = "The program: the label of an executable file (a " +
                  "binary in the workspace, or one a rule builds). The " +
                  "default runs the incmerge installed on the machine " +
                  "that runs the merge.",
            default = Label("//:installed.sh"),
            executable = True,
            allow_files = True,
            cfg = "exec",
        ),
        "_merge": attr.label(
            default = Label("//:merge.sh"),
            allow_single_file = True,
        ),
        # The shell Bazel found for its actions, named directly rather than
        # through toolchain resolution, which would load every registered
        # toolchain and fetch repositories an offline machine lacks.
        "_sh": attr.label(
            default = Label("@local_config_sh//:local_sh"),
            providers = [platform_common.ToolchainInfo],
        ),
    },
)
