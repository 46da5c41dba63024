#!/usr/bin/env python3
"""Holds every #include of the production code to the layer table the build declares.

Usage: check_includes.py SOURCE_DIR LAYERS_FILE

LAYERS_FILE (build/layers.txt) has one row per folder of production code:
"FOLDER TARGET USES...". A file of FOLDER may include files of its own folder and of
the folders whose targets FOLDER uses, directly or through them; anything else is a
wrong-way include (from a lower folder to a higher one, or across siblings). A folder
below a listed one that has no row of its own is an error too: its code would escape
the table. Prints each fault and exits 1 when there is one.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")


def read_table(path):
    folders = {}  # folder -> (target, [used targets])
    with open(path, encoding="utf-8") as rows:
        for row in rows:
            parts = row.split()
            if parts:
                folders[parts[0]] = (parts[1], parts[2:])
    return folders


def allowed_folders(folders):
    """For each folder, the folders its code may include."""
    folder_of = {target: folder for folder, (target, _) in folders.items()}
    uses = {target: used for target, used in folders.values()}

    def closure(target, seen):
        for used in uses.get(target, []):
            if used not in seen:
                seen.add(used)
                closure(used, seen)
        return seen

    return {folder: {folder} | {folder_of[t] for t in closure(target, set()) if t in folder_of}
            for folder, (target, _) in folders.items()}


def faults(source_dir, folders):
    allowed = allowed_folders(folders)
    for top in sorted({folder.split("/")[0] for folder in folders}):
        for directory, _, files in os.walk(os.path.join(source_dir, top)):
            folder = os.path.relpath(directory, source_dir)
            code = sorted(f for f in files if f.endswith(SOURCE_SUFFIXES))
            if folder not in folders:
                if code:
                    yield f"{folder}/: source files in a folder without a library of its own"
                continue
            for name in code:
                yield from file_faults(source_dir, folder, name, folders, allowed[folder])


def file_faults(source_dir, folder, name, folders, allowed):
    with open(os.path.join(source_dir, folder, name), encoding="utf-8") as source:
        text = source.read()
    for match in INCLUDE.finditer(text):
        included = match.group(1)
        line = text.count("\n", 0, match.start()) + 1
        where = f"{folder}/{name}:{line}: includes {included}"
        target_folder = os.path.dirname(included)
        if not target_folder or target_folder == folder:
            continue
        if target_folder not in folders:
            yield f"{where}, which lies in no library's folder"
        elif target_folder not in allowed:
            may = ", ".join(sorted(allowed - {folder})) or "nothing"
            yield f"{where}: {folder} ({folders[folder][0]}) may include only {may}"


def main():
    source_dir, layers_file = sys.argv[1:3]
    found = list(faults(source_dir, read_table(layers_file)))
    for fault in found:
        print(fault)
    if found:
        return 1
    print("every include follows the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
