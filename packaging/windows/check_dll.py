#!/usr/bin/python3
"""Checks a built inkband DLL as a Windows loader and a consumer see it.

  check_dll.py DLL --def FILE.def --version X.Y.Z [--objdump OBJDUMP]

Reads the PE file itself: the exports (exactly the .def file's names at its
ordinals), the imported DLLs (KERNEL32.dll and msvcrt.dll only) and the
version resource (fixed file and product version, and the FileVersion,
ProductVersion, OriginalFilename and FileDescription strings). With
--objdump the same imports and export names are read from `objdump -p` too.
Prints what it found; exits 1 with a message for every difference.
"""
import argparse
import re
import struct
import subprocess
import sys

ALLOWED_IMPORTS = {"kernel32.dll", "msvcrt.dll"}
RT_VERSION = 16


class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        sections, = struct.unpack_from("<H", data, pe + 6)
        optional_size, = struct.unpack_from("<H", data, pe + 20)
        optional = pe + 24
        magic, = struct.unpack_from("<H", data, optional)
        self.pe32_plus = magic == 0x20B
        directories = optional + (112 if self.pe32_plus else 96)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(3)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, vsize, vaddr, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((vaddr, max(vsize, raw_size), raw))

    def offset(self, rva):
        for vaddr, size, raw in self.sections:
            if vaddr <= rva < vaddr + size:
                return raw + rva - vaddr
        raise ValueError(f"address {rva:#x} is in no section")

    def u16(self, rva):
        return struct.unpack_from("<H", self.data, self.offset(rva))[0]

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def cstring(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def exports(self):
        """{name: ordinal} and the number of exported functions."""
        rva, size = self.directories[0]
        if not size:
            return {}, 0
        base, functions, names, _, name_table, ordinal_table = struct.unpack_from(
            "<IIIIII", self.data, self.offset(rva) + 16)
        found = {}
        for i in range(names):
            name = self.cstring(self.u32(name_table + 4 * i))
            found[name] = base + self.u16(ordinal_table + 2 * i)
        return found, functions

    def imports(self):
        rva, size = self.directories[1]
        dlls = []
        while size:
            first, _, _, name, thunk = struct.unpack_from("<IIIII", self.data, self.offset(rva))
            if not (first or name or thunk):
                break
            dlls.append(self.cstring(name))
            rva += 20
        return dlls

    def version_resource(self):
        """The bytes of the first RT_VERSION resource, or None."""
        root, size = self.directories[2]
        if not size:
            return None

        def entries(directory):
            named, ids = struct.unpack_from("<HH", self.data, self.offset(root + directory) + 12)
            for i in range(named + ids):
                yield struct.unpack_from("<II", self.data, self.offset(root + directory) + 16 + 8 * i)

        for ident, target in entries(0):
            if ident != RT_VERSION or not target & 0x80000000:
                continue
            node = target
            while node & 0x80000000:  # name, then language: take the first of each
                node = next(entries(node & 0x7FFFFFFF))[1]
            data_rva, data_size = struct.unpack_from("<II", self.data, self.offset(root + node))
            start = self.offset(data_rva)
            return self.data[start:start + data_size]
        return None


def version_blocks(block, strings):
    """Walks a VS_VERSIONINFO tree; returns the fixed info and fills strings."""
    length, value_length, kind = struct.unpack_from("<HHH", block, 0)
    end = 6
    while block[end:end + 2] != b"\0\0":
        end += 2
    key = block[6:end].decode("utf-16-le")
    pos = (end + 2 + 3) & ~3
    fixed = None
    if key == "VS_VERSION_INFO" and value_length >= 52:
        fixed = struct.unpack_from("<13I", block, pos)
    elif kind == 1 and value_length:
        strings[key] = block[pos:pos + 2 * value_length].decode("utf-16-le").rstrip("\0")
    pos = (pos + (value_length if kind == 0 else 2 * value_length) + 3) & ~3
    while pos < length:
        child_length, = struct.unpack_from("<H", block, pos)
        if child_length == 0:
            break
        version_blocks(block[pos:pos + child_length], strings)
        pos = (pos + child_length + 3) & ~3
    return fixed


def def_exports(path):
    """{name: ordinal} from a .def file's EXPORTS lines."""
    found = {}
    for line in open(path, encoding="ascii"):
        match = re.match(r"^\s+([A-Za-z_]\w*)\b.*@(\d+)\s*$", line)
        if match:
            found[match.group(1)] = int(match.group(2))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dll")
    parser.add_argument("--def", dest="def_file", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--objdump")
    args = parser.parse_args()

    name = args.dll.replace("\\", "/").rsplit("/", 1)[-1]
    faults = []
    pe = Pe(open(args.dll, "rb").read())

    expected = def_exports(args.def_file)
    exports, functions = pe.exports()
    if exports != expected or functions != len(expected):
        faults.append(f"exports {sorted(exports.items(), key=lambda e: e[1])} ({functions} functions), "
                      f"expected {sorted(expected.items(), key=lambda e: e[1])}")
    imports = pe.imports()
    if {dll.lower() for dll in imports} != ALLOWED_IMPORTS or len(imports) != len(ALLOWED_IMPORTS):
        faults.append(f"imports {imports}, expected KERNEL32.dll and msvcrt.dll only")

    resource = pe.version_resource()
    strings = {}
    fixed = version_blocks(resource, strings) if resource else None
    want = [int(part) for part in args.version.split(".")] + [0]
    if not fixed or fixed[0] != 0xFEEF04BD:
        faults.append("no version resource")
    else:
        file_version = [fixed[2] >> 16, fixed[2] & 0xFFFF, fixed[3] >> 16, fixed[3] & 0xFFFF]
        product_version = [fixed[4] >> 16, fixed[4] & 0xFFFF, fixed[5] >> 16, fixed[5] & 0xFFFF]
        if file_version != want[:4] or product_version != want[:4]:
            faults.append(f"fixed versions {file_version} / {product_version}, expected {want[:4]}")
        for key, value in (("FileVersion", args.version), ("ProductVersion", args.version),
                           ("OriginalFilename", name)):
            if strings.get(key) != value:
                faults.append(f"version string {key} = {strings.get(key)!r}, expected {value!r}")
        if not strings.get("FileDescription"):
            faults.append("version string FileDescription is missing")

    if args.objdump:
        dump = subprocess.run([args.objdump, "-p", args.dll], check=True, capture_output=True,
                              text=True).stdout
        dumped_imports = re.findall(r"^\s*DLL Name: (\S+)", dump, re.M)
        table = dump.split("[Ordinal/Name Pointer] Table", 1)[-1].split("\n\n", 1)[0]
        dumped_exports = re.findall(r"^\s*\[\s*\d+\]\s+(\w+)", table, re.M)
        if sorted(dumped_imports) != sorted(imports) or sorted(dumped_exports) != sorted(expected):
            faults.append(f"objdump shows imports {dumped_imports} and exports {dumped_exports}")

    print(f"{name}: {len(exports)} exports at ordinals {min(exports.values(), default=0)}-"
          f"{max(exports.values(), default=0)}, imports {', '.join(imports)}; version "
          f"{strings.get('FileVersion')} ({strings.get('FileDescription')})")
    for fault in faults:
        print(f"{name}: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
