"""Writes ZIP and gzip-compressed tar archives described in JSON, for the self-update tests.

Usage: python3 tests/support/make_archive.py < specs.json
specs: a list of {"out": path, "format": "zip" | "tar.gz",
                  "method": "stored" | "deflate" | "bzip2" | "lzma" | "xz" | "zstd",
                  "entries": [{"name": ..., "kind": "file" | "dir" | "symlink" | "hardlink" | "fifo",
                    "data": text (file), "repeat": n (file data repeated), "mode": int,
                    "target": text (links)}]}
ZIP entries are written by Python's zipfile; for the methods it cannot write (xz, 95, and zstd,
93) its compressor hook is given one, the zstd one running the `zstd` program. Names and link
targets are written exactly as given, so hostile entries ("../x", "/abs") can be made.
"""
import io
import json
import lzma
import stat
import subprocess
import sys
import tarfile
import zipfile

ZIP_ZSTD = 93
ZIP_XZ = 95


class _WholeCompressor:
    """Compresses all data at flush, as one frame."""

    def __init__(self, compress):
        self._compress = compress
        self._parts = []

    def compress(self, data):
        self._parts.append(data)
        return b""

    def flush(self):
        return self._compress(b"".join(self._parts))


def _zstd(data):
    return subprocess.run(["zstd", "-q", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout


_check = zipfile._check_compression
_get = zipfile._get_compressor


def _check_compression(method):
    if method not in (ZIP_XZ, ZIP_ZSTD):
        _check(method)


def _get_compressor(method, level=None):
    if method == ZIP_XZ:
        return _WholeCompressor(lambda d: lzma.compress(d, format=lzma.FORMAT_XZ))
    if method == ZIP_ZSTD:
        return _WholeCompressor(_zstd)
    return _get(method, level)


zipfile._check_compression = _check_compression
zipfile._get_compressor = _get_compressor

METHODS = {"stored": zipfile.ZIP_STORED, "deflate": zipfile.ZIP_DEFLATED, "bzip2": zipfile.ZIP_BZIP2,
           "lzma": zipfile.ZIP_LZMA, "xz": ZIP_XZ, "zstd": ZIP_ZSTD}


def data_of(entry):
    return (entry.get("data", "") * entry.get("repeat", 1)).encode()


def write_zip(out, spec):
    method = METHODS[spec.get("method", "deflate")]
    with zipfile.ZipFile(out, "w") as archive:
        for entry in spec["entries"]:
            kind = entry.get("kind", "file")
            info = zipfile.ZipInfo(entry["name"], date_time=(2024, 1, 1, 0, 0, 0))
            info.create_system = 3
            if kind == "dir":
                info.external_attr = (stat.S_IFDIR | entry.get("mode", 0o755)) << 16
                archive.writestr(info, b"")
            elif kind == "symlink":
                info.external_attr = (stat.S_IFLNK | 0o777) << 16
                archive.writestr(info, entry["target"].encode())
            else:
                info.compress_type = method
                info.external_attr = (stat.S_IFREG | entry.get("mode", 0o644)) << 16
                archive.writestr(info, data_of(entry))


def write_tar(out, spec):
    with tarfile.open(out, "w:gz", format=tarfile.PAX_FORMAT) as archive:
        for entry in spec["entries"]:
            kind = entry.get("kind", "file")
            info = tarfile.TarInfo(entry["name"])
            info.mtime = 1704067200
            info.mode = entry.get("mode", 0o755 if kind == "dir" else 0o644)
            data = None
            if kind == "dir":
                info.type = tarfile.DIRTYPE
            elif kind == "symlink":
                info.type = tarfile.SYMTYPE
                info.linkname = entry["target"]
            elif kind == "hardlink":
                info.type = tarfile.LNKTYPE
                info.linkname = entry["target"]
            elif kind == "fifo":
                info.type = tarfile.FIFOTYPE
            else:
                data = data_of(entry)
                info.size = len(data)
            archive.addfile(info, io.BytesIO(data) if data is not None else None)


def main():
    for spec in json.load(sys.stdin):
        if spec.get("format", "zip") == "zip":
            write_zip(spec["out"], spec)
        else:
            write_tar(spec["out"], spec)


if __name__ == "__main__":
    main()
