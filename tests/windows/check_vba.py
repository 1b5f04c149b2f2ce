#!/usr/bin/env python3
"""Checks the VBA module's Declare statements and Types against the C header,
for VBA of one pointer size: every parameter of every declared function has the
C parameter's name, size and kind (a 16- or 32-bit integer by value, a pointer
to the same element type, or a pointer-sized null), the result matches, and
every Type member lies at the packed record's offset with the same size.

It also checks that VBA code cannot reach a transform with a size on which the
DLL ends the host process: the transforms' Declares are Private, and every
procedure that calls one first passes NumSamples and each of its arrays to the
module's check, which raises a VBA error (Err.Raise) for a NumSamples that is
not a power of two from 2 to 2^31 and for an array shorter than that.

    check_vba.py <wavefft.h> <wavefft.bas> <pointer size: 4 or 8>

With 4, both branches of "#If VBA7" are checked (32-bit Office and VB6); with
8, the VBA7 branch alone (64-bit Office)."""
import re
import sys

C_SIZES = {"char": 1, "uint8_t": 1, "int16_t": 2, "uint16_t": 2, "int32_t": 4, "uint32_t": 4,
           "float": 4, "double": 8}
VB_SIZES = {"Byte": 1, "Integer": 2, "Long": 4, "Single": 4, "Double": 8}
# The element a VBA ByRef parameter points to, as the C type it stands for.
VB_POINTEE = {"Single": "float", "Double": "double", "String": "char"}


def c_interface(header):
    """The header's functions {name: (result, [(param, kind, size or pointee)])}
    and packed records {name: [(member, offset, size)]}."""
    text = re.sub(r"/\*.*?\*/", "", header, flags=re.S)
    defines = dict(re.findall(r"#define\s+(\w+)\s+(\d+)", text))
    functions = {}
    for result, name, params in re.findall(
            r"WAVEFFT_API\s+(\w+)\s+WAVEFFT_CALL\s+(\w+)\(([^)]*)\);", text):
        parsed = []
        for param in params.split(","):
            m = re.fullmatch(r"\s*(?:const\s+)?(\w+)\s*(\*?)\s*(\w+)\s*", param)
            ctype, pointer, pname = m.groups()
            parsed.append((pname, "pointer", ctype) if pointer else (pname, "value", C_SIZES[ctype]))
        functions[name] = (result, parsed)
    records = {}
    for body, name in re.findall(r"typedef struct \w+ \{(.*?)\} (\w+);", text, flags=re.S):
        offset, members = 0, []
        for ctype, member, count in re.findall(r"(\w+)\s+(\w+)(?:\[(\w+)\])?;", body):
            size = C_SIZES[ctype] * int(defines.get(count, count or 1))
            members.append((member, offset, size))
            offset += size
        records[name] = members
    return functions, records


def vba_interface(module, pointer_size):
    """The module's Declares for the given VBA, as (branch, declared name,
    exported name, result, [(param, kind, size or pointee)]), and its Types as
    {name: [(member, offset, size)]} with VBA's member alignment."""
    text = module.replace("\r\n", "\n").replace(" _\n", " ")
    declares, types, branch, current = [], {}, None, None
    for line in text.split("\n"):
        line = line.split("'")[0].rstrip()
        if line.startswith("#If VBA7"):
            branch = "VBA7"
        elif line.startswith("#Else"):
            branch = "VB6"
        elif line.startswith("#End If"):
            branch = None
        elif m := re.match(r"Public Type (\w+)$", line):
            current = types[m.group(1)] = []
        elif line == "End Type":
            current = None
        elif current is not None and line.strip():
            m = re.fullmatch(r"\s*(\w+)(?:\(0 To (\d+)\))? As (\w+)", line)
            member, last, vbtype = m.groups()
            align = min(VB_SIZES[vbtype], 4 if pointer_size == 4 else 8)
            offset = current[-1][1] + current[-1][2] if current else 0
            offset = (offset + align - 1) // align * align
            current.append((member, offset, VB_SIZES[vbtype] * (int(last) + 1 if last else 1)))
        elif m := re.match(r'(Public|Private) Declare (?:PtrSafe )?(Sub|Function) (\w+) Lib "[^"]+"'
                           r'(?: Alias "(\w+)")? \((.*)\)(?: As (\w+))?$', line):
            scope, kind, name, alias, params, result = m.groups()
            parsed = []
            for param in params.split(","):
                passing, pname, vbtype = re.fullmatch(r"\s*(ByVal|ByRef) (\w+) As (\w+)\s*",
                                                      param).groups()
                if vbtype == "LongPtr":
                    parsed.append((pname, "null", pointer_size))
                elif passing == "ByRef" or vbtype == "String":
                    parsed.append((pname, "pointer", VB_POINTEE.get(vbtype, vbtype)))
                else:
                    parsed.append((pname, "value", VB_SIZES[vbtype]))
            declares.append((branch, name, alias or name, result if kind == "Function" else "void",
                             parsed, scope))
    return declares, types


def procedures(module):
    """The module's Subs and Functions: {name: (scope, [parameter], [body line])},
    continuation lines joined and comments dropped."""
    text = module.replace("\r\n", "\n").replace(" _\n", " ")
    found, current = {}, None
    for line in text.split("\n"):
        line = line.split("'")[0].strip()
        if m := re.match(r"(Public|Private) (?:Sub|Function) (\w+)\((.*)\)(?: As \w+)?$", line):
            params = [re.match(r"(?:ByVal |ByRef )?(\w+)", p.strip()).group(1)
                      for p in m.group(3).split(",") if p.strip()]
            current = found[m.group(2)] = (m.group(1), params, [])
        elif re.match(r"End (Sub|Function)$", line):
            current = None
        elif current is not None and line:
            current[2].append(line)
    return found


GUARD = "CheckFftArrays"


def guard_faults(declares, module):
    """What lets a caller reach FftFloat or FftDouble unchecked."""
    faults = []
    procs = procedures(module)
    transforms = {d[1] for d in declares if d[2] in ("FftFloat", "FftDouble")}
    for _, name, export, _, _, scope in declares:
        if name in transforms and scope != "Private":
            faults.append(f"Declare {name} of {export} is {scope}: VBA code may call it unchecked")
    guard = procs.get(GUARD)
    if guard is None:
        return faults + [f"no {GUARD}"]
    body = " ".join(guard[2])
    # The size check: NumSamples = 2^31 (&H80000000), or at least 2 with one
    # bit set; an error raised otherwise and for each short array.
    for needed in ("NumSamples = &H80000000", "NumSamples >= 2",
                   "(NumSamples And (NumSamples - 1)) = 0", "Err.Raise WaveFftError"):
        if needed not in body:
            faults.append(f"{GUARD} lacks {needed}")
    array_check = procs.get("CheckFftArray")
    if array_check is None or not all(w in " ".join(array_check[2])
                                      for w in ("UBound(", "LBound(", "Err.Raise WaveFftError")):
        faults.append("CheckFftArray does not compare an array's bounds with NumSamples and raise")
    for array in guard[1][1:]:
        if f"CheckFftArray {array}," not in body:
            faults.append(f"{GUARD} does not check {array}")
    callers = 0
    for pname, (pscope, params, lines) in procs.items():
        for i, line in enumerate(lines):
            called = re.match(r"(\w+)\b", line).group(1)
            if called not in transforms:
                continue
            callers += 1
            checked = [l for l in lines[:i] if l.startswith(GUARD + " ")]
            arrays = [p for p in params if p not in ("NumSamples", "Inverse")]
            if not checked:
                faults.append(f"{pname} calls {called} without {GUARD} first")
                continue
            args = [a.strip() for a in checked[-1][len(GUARD):].split(",")]
            if args[0] != "NumSamples" or not set(arrays) <= set(args[1:]):
                faults.append(f"{pname} checks {args}, not NumSamples and all of {arrays}")
    if callers < len(transforms):
        faults.append(f"{callers} calls of the {len(transforms)} transform Declares")
    return faults


def main():
    header_path, module_path, pointer_size = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(header_path, encoding="ascii") as f:
        functions, records = c_interface(f.read())
    with open(module_path, encoding="ascii", newline="") as f:
        declares, types = vba_interface(f.read(), pointer_size)
    branches = ["VBA7", "VB6"] if pointer_size == 4 else ["VBA7"]
    results = {"void": "void", "Long": "int32_t"}
    faults = []

    for branch in branches:
        declared = [d for d in declares if d[0] == branch]
        if {d[2] for d in declared} != set(functions):
            faults.append(f"{branch}: declares {sorted({d[2] for d in declared})}, "
                          f"the DLL exports {sorted(functions)}")
        for _, name, export, result, params, _ in declared:
            where = f"{branch} {name}"
            if export not in functions:
                continue
            c_result, c_params = functions[export]
            if results.get(result) != c_result:
                faults.append(f"{where}: result {result}, C has {c_result}")
            if len(params) != len(c_params):
                faults.append(f"{where}: {len(params)} parameters, C has {len(c_params)}")
                continue
            for (pname, kind, what), (cname, ckind, cwhat) in zip(params, c_params):
                if pname != cname:
                    faults.append(f"{where}: parameter {pname} where C has {cname}")
                # An integer of the pointer's size, by value, may stand for a
                # (null) pointer.
                fits = (kind, what) == (ckind, cwhat) or \
                       (kind != "pointer" and ckind == "pointer" and what == pointer_size)
                if not fits:
                    faults.append(f"{where}: {pname} is {kind} {what}, C has {ckind} {cwhat}")

    with open(module_path, encoding="ascii", newline="") as f:
        faults += guard_faults(declares, f.read())

    for record, members in records.items():
        if types.get(record) != members:
            faults.append(f"Type {record}: {types.get(record)}, the packed record has {members}")

    for fault in faults:
        print(f"{module_path}: {pointer_size * 8}-bit VBA: {fault}")
    if not faults:
        print(f"{len(branches)} branch(es), {len(functions)} functions, {len(records)} records: "
              f"the declarations match the header for {pointer_size * 8}-bit VBA, "
              f"and every transform is called after {GUARD}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
