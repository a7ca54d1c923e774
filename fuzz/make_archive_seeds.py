#!/usr/bin/env python3
"""Writes the seed archives of the update_archive and plugin_zip fuzz targets
into fuzz/corpus/. The same bytes every run (no times, no owners), so the
committed seeds change only when this script does. Run it from anywhere."""
import gzip
import io
import os
import tarfile
import warnings
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- update archives: a tar of the install folder ---------------------------

def tar_entry(name, kind=tarfile.REGTYPE, data=b"", mode=0o644, link=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    info.linkname = link
    info.mtime = 0
    return info, data


def tar_bytes(entries, fmt=tarfile.USTAR_FORMAT):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=fmt) as t:
        for info, data in entries:
            t.addfile(info, io.BytesIO(data) if info.type == tarfile.REGTYPE else None)
    # Without the record's padding: the two zero blocks that end an archive stay.
    body = out.getvalue().rstrip(b"\0")
    return body + b"\0" * (-len(body) % 512 + 1024)


def program():
    return tar_entry("bin/tavrin-desktop", data=b"\x7fELF program", mode=0o755)


def folder(name):
    return tar_entry(name, tarfile.DIRTYPE, mode=0o755)


SOUND = [
    folder("bin"),
    program(),
    folder("lib"),
    folder("lib/tavrin-desktop"),
    folder("lib/tavrin-desktop/livekit"),
    tar_entry("lib/tavrin-desktop/livekit/liblivekit_ffi.so", data=b"library", mode=0o755),
    tar_entry("lib/tavrin-desktop/README", data=b"notes\n"),
]

TAR_SEEDS = {
    "sound": SOUND,
    "dot_prefixed": [folder("./"), tar_entry("./bin//tavrin-desktop", data=b"p", mode=0o755),
                     folder("./lib/tavrin-desktop/"), tar_entry(".\\lib\\tavrin-desktop\\x", data=b"x")],
    "setuid": [program(), tar_entry("lib/tavrin-desktop/tool", data=b"t", mode=0o4777)],
    "dotdot": [program(), folder("lib/tavrin-desktop"), tar_entry("lib/tavrin-desktop/../../escape", data=b"e")],
    "absolute": [program(), folder("lib/tavrin-desktop"), tar_entry("/tmp/tavrin-escape", data=b"e")],
    "symlink": [program(), tar_entry("lib/tavrin-desktop", tarfile.SYMTYPE, link="/tmp")],
    "symlink_then_file": [program(), tar_entry("lib/tavrin-desktop/l", tarfile.SYMTYPE, link="../../.."),
                          tar_entry("lib/tavrin-desktop/l/x", data=b"x")],
    "hardlink": [program(), folder("lib/tavrin-desktop"),
                 tar_entry("lib/tavrin-desktop/h", tarfile.LNKTYPE, link="bin/tavrin-desktop")],
    "fifo": [program(), tar_entry("lib/tavrin-desktop/f", tarfile.FIFOTYPE)],
    "twice": [program(), program(), folder("lib/tavrin-desktop")],
    "outside": [program(), folder("lib/tavrin-desktop"), tar_entry("etc/passwd", data=b"root")],
    "file_for_folder": [program(), tar_entry("lib", data=b"not a folder")],
    "no_program": [folder("lib/tavrin-desktop"), tar_entry("lib/tavrin-desktop/a", data=b"a")],
    "many": [program(), folder("lib/tavrin-desktop")] +
            [tar_entry("lib/tavrin-desktop/f%d" % i, data=b"x") for i in range(9)],
    "large": [program(), tar_entry("lib/tavrin-desktop/big", data=b"z" * 5000)],
    "large_total": [program()] + [tar_entry("lib/tavrin-desktop/p%d" % i, data=b"q" * 3000) for i in range(3)],
    "long_name": [program(), tar_entry("lib/tavrin-desktop/" + "n" * 150 + "/" + "m" * 120, data=b"l")],
}


def write_tar_seeds():
    for name, entries in TAR_SEEDS.items():
        fmt = tarfile.PAX_FORMAT if name == "long_name" else tarfile.USTAR_FORMAT
        raw = tar_bytes(entries, fmt)
        # Odd first byte: the target compresses the tar itself.
        write("update_archive", name, b"\x01" + raw)
    # Even first byte: a whole downloaded artifact, as gzip.
    write("update_archive", "sound_gz", b"\x00" + gzip.compress(tar_bytes(SOUND), mtime=0))
    write("update_archive", "dotdot_gz", b"\x00" + gzip.compress(tar_bytes(TAR_SEEDS["dotdot"]), mtime=0))


# --- plugin zips ---------------------------------------------------------------

DESCRIPTOR = (b"<idea-plugin><id>app.tavrin.plugin</id><name>Tavrin</name>"
              b"<version>1.4.0</version></idea-plugin>\n")


def zip_bytes(entries, method=zipfile.ZIP_STORED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression=method) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = method
            info.external_attr = (0o40755 << 16) | 0x10 if name.endswith("/") else 0o644 << 16
            z.writestr(info, data)
    return out.getvalue()


def jar():
    return zip_bytes([("META-INF/", b""), ("META-INF/plugin.xml", DESCRIPTOR), ("app/Main.class", b"\xca\xfe")],
                     zipfile.ZIP_DEFLATED)


ZIP_SEEDS = {
    "plugin": [("tavrin-plugin/", b""), ("tavrin-plugin/lib/", b""), ("tavrin-plugin/lib/tavrin-plugin.jar", jar())],
    "descriptor": [("META-INF/plugin.xml", DESCRIPTOR)],
    "dotdot": [("tavrin-plugin/../../escape", b"e")],
    "backslash_dotdot": [("tavrin-plugin\\..\\..\\escape", b"e")],
    "absolute": [("/tmp/tavrin-escape", b"e")],
    "drive": [("C:escape", b"e")],
    "twice": [("tavrin-plugin/a", b"1"), ("tavrin-plugin/a", b"2")],
    "file_then_folder": [("tavrin-plugin/a", b"1"), ("tavrin-plugin/a/b", b"2")],
    "many": [("tavrin-plugin/f%d" % i, b"x") for i in range(17)],
    "empty": [],
}


def write_zip_seeds():
    for name, entries in ZIP_SEEDS.items():
        write("plugin_zip", name, zip_bytes(entries))
    write("plugin_zip", "plugin_deflated", zip_bytes(ZIP_SEEDS["plugin"], zipfile.ZIP_DEFLATED))
    # Small packed, large unpacked: beyond the size limit.
    write("plugin_zip", "large", zip_bytes([("tavrin-plugin/big", b"\0" * 20000)], zipfile.ZIP_DEFLATED))


if __name__ == "__main__":
    warnings.simplefilter("ignore")  # the duplicate names are meant
    write_tar_seeds()
    write_zip_seeds()
