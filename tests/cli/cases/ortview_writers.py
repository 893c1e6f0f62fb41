# Ortview on archives made by real writers (bsdtar, 7zz, Python's zipfile,
# zipforge, the shared fixtures), every field it shows compared with what
# Python's zipfile reads from the same headers: offsets, hosts, versions,
# methods, flags, dates, CRCs, sizes, lengths, disks, attributes; and the
# one-line form against the same values, so that a wrong field cannot hide
# behind a matching format.
import glob
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import zipfile

from cli_support import Case, FIXTURES, ZIPFORGE

HOSTS = ["MS-DOS, OS/2 or NT FAT", "Amiga", "VMS", "Unix", "VM/CMS", "Atari ST",
         "OS/2 or NT HPFS", "Macintosh HFS", "Z-System", "CP/M", "TOPS-20", "NTFS",
         "SMS/QDOS", "Acorn RISC OS", "Win32 VFAT", "MVS", "BeOS", "Tandem NSK", "Theos",
         "Mac OS/X (Darwin)"] + [None] * 10 + ["AtheOS"]
METHOD_NAMES = {0: "none (stored)", 1: "shrunk", 6: "imploded", 8: "deflated",
                9: "deflated (enhanced-64k)", 12: "bzipped", 14: "LZMA-ed",
                93: "Zstandard-compressed", 95: "XZ-compressed", 99: "AES-encrypted"}
METHOD_CODES = {0: "stor", 1: "shrk", 12: "bzp2", 14: "lzma", 93: "zstd", 95: "xz  "}
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
DOS_STYLE_HOSTS = {0, 4, 6, 11, 13, 14, 15}


def extra_blocks(extra):
    blocks, pos = {}, 0
    while len(extra) - pos >= 4:
        block_id, size = struct.unpack_from("<HH", extra, pos)
        blocks.setdefault(block_id, extra[pos + 4:pos + 4 + size])
        pos += 4 + size
    return blocks


def actual_method(info):
    aes = extra_blocks(info.extra).get(0x9901)
    if info.compress_type == 99 and aes is not None and len(aes) >= 7:
        return struct.unpack_from("<H", aes, 5)[0]
    return info.compress_type


def method_code(method, flags):
    if method in (8, 9):
        return ("def" if method == 8 else "d64") + "NXFS"[(flags >> 1) & 3]
    if method == 6:
        return "i%s:%s" % ("8" if flags & 2 else "4", "3" if flags & 4 else "2")
    return METHOD_CODES.get(method, "u%03d" % method)


def utc_mtime(info):
    """The central extended timestamp's modification time, or None."""
    block = extra_blocks(info.extra).get(0x5455)
    if block and block[0] & 1 and len(block) >= 5:
        return struct.unpack_from("<i", block, 1)[0]
    return None


def report_fields(chunk):
    fields = {}
    for m in re.finditer(r"^  ([a-zA-Z0-9 ()/.-]+?):\s+(.*)$", chunk, re.M):
        fields.setdefault(m.group(1), m.group(2))
    return fields


def check_report(info, chunk):
    f = report_fields(chunk)
    problems = []

    def want(label, value):
        if f.get(label) != value:
            problems.append("%s: %s shows %r, zipfile reads %r" % (info.filename, label,
                                                                   f.get(label), value))

    host = info.create_system
    want("offset of local header from start of archive", str(info.header_offset))
    want("file system or operating system of origin",
         HOSTS[host] if host < len(HOSTS) and HOSTS[host] else "unknown (%d)" % host)
    want("version of encoding software", "%d.%d" % divmod(info.create_version, 10))
    want("minimum software version required to extract", "%d.%d" % divmod(info.extract_version, 10))
    method = actual_method(info)
    want("compression method", METHOD_NAMES.get(method, "unknown (%d)" % method))
    want("file security status", "encrypted" if info.flag_bits & 1 else "not encrypted")
    want("extended local header", "yes" if info.flag_bits & 8 else "no")
    y, mo, d, h, mi, s = info.date_time
    month = MONTHS[mo - 1] if 1 <= mo <= 12 else "%03d" % mo
    want("file last modified on (DOS date/time)", "%d %s %d %02d:%02d:%02d" % (y, month, d, h, mi, s))
    want("32-bit CRC value (hex)", "%08x" % info.CRC)
    want("compressed size", "%d bytes" % info.compress_size)
    want("uncompressed size", "%d bytes" % info.file_size)
    name_bytes = info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
    want("length of filename", "%d characters" % len(name_bytes))
    want("length of extra field", "%d bytes" % len(info.extra))
    want("length of file comment", "%d characters" % len(info.comment))
    want("disk number on which file begins", "disk %d" % (info.volume + 1))
    want("apparent file type", "text" if info.internal_attr & 1 else
         "ebcdic" if info.internal_attr & 2 else "binary")
    mode = info.external_attr >> 16
    if host in DOS_STYLE_HOSTS:
        want("non-MSDOS external file attributes", "%06X hex" % (info.external_attr >> 8))
    elif host not in (1, 2, 18):
        want("Unix file attributes (%06o octal)" % mode, stat.filemode(mode))
    dos = info.external_attr & 0xFF
    if ("MS-DOS file attributes (%02X hex)" % dos) not in f:
        problems.append("%s: no MS-DOS attributes line for %02X" % (info.filename, dos))
    mtime = utc_mtime(info)
    if mtime is not None:
        import time
        shown = time.strftime("%Y %b %-d %H:%M:%S", time.gmtime(mtime)) + " UTC"
        if "file last modified on (UT extra field modtime): " + shown not in chunk:
            problems.append("%s: no UT time %r" % (info.filename, shown))
    return problems


def check_line(info, text):
    """One -l line: attributes, host, sizes, marks, method and date."""
    problems = []
    m = re.match(r"^(.{15,16}) (\S\S\S|be ) +(\d+) ([tbTB])([-xlX]) +(\d+) (.{4}) (\S+ \S+) (.*)$",
                 text)
    if not m:
        return ["%s: line %r" % (info.filename, text)]
    field, host, size, kind, extra_mark, csize, code, date, name = m.groups()
    mode = info.external_attr >> 16
    if info.create_system == 3 and not field.startswith(stat.filemode(mode)):
        problems.append("%s: attributes %r for mode %o" % (info.filename, field, mode))
    if not field.rstrip().endswith("%d.%d" % divmod(info.create_version, 10)):
        problems.append("%s: version in %r" % (info.filename, field))
    if int(size) != info.file_size or int(csize) != info.compress_size:
        problems.append("%s: sizes %s %s" % (info.filename, size, csize))
    if (kind in "TB") != bool(info.flag_bits & 1) or (kind in "tT") != bool(info.internal_attr & 1):
        problems.append("%s: kind mark %s" % (info.filename, kind))
    if (extra_mark in "xX") != (len(info.extra) > 0 or (
            info.external_attr & 0x8000 and info.create_system in (3, 6, 11))):
        problems.append("%s: extra mark %s" % (info.filename, extra_mark))
    if (extra_mark in "lX") != bool(info.flag_bits & 8):
        problems.append("%s: descriptor mark %s" % (info.filename, extra_mark))
    if code != method_code(actual_method(info), info.flag_bits):
        problems.append("%s: method code %r" % (info.filename, code))
    mtime = utc_mtime(info)
    if mtime is not None:
        import time
        want_date = time.strftime("%y-%b-%d %H:%M", time.gmtime(mtime))
    else:
        y, mo, d, h, mi, _ = info.date_time
        want_date = "%02d-%s-%02d %02d:%02d" % (y % 100, MONTHS[mo - 1], d, h, mi)
    if date != want_date:
        problems.append("%s: date %r, want %r" % (info.filename, date, want_date))
    return problems


def ortview(*args):
    env = dict(os.environ, TZ="UTC", LANG="C")
    from cli_support import binary_path
    return subprocess.run(list(args), executable=binary_path(), env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def agrees_with_zipfile(scratch, result):
    path = os.path.join(scratch, "x.zip")
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        start_dir = z.start_dir
    out = result.stdout.decode("utf-8", "surrogateescape")
    chunks = out.split("\nCentral directory entry #")[1:]
    problems = []
    if len(chunks) != len(infos):
        return ["%d reports for %d entries" % (len(chunks), len(infos))]
    entries = "entry" if len(infos) == 1 else "entries"
    if "central directory contains %d %s." % (len(infos), entries) not in out:
        problems.append("entry count of the end-record report")
    if "\n  is %d (" % start_dir not in out:
        problems.append("central directory offset %d" % start_dir)
    for info, chunk in zip(infos, chunks):
        problems += check_report(info, chunk)
    lines = ortview("ortview", "-l", path, "*").stdout.decode("utf-8", "surrogateescape")
    lines = lines.splitlines()
    if len(lines) != len(infos):
        return problems + ["%d lines for %d entries" % (len(lines), len(infos))]
    for info, text in zip(infos, lines):
        problems += check_line(info, text)
    return problems


def inputs(path):
    """A few files of every kind a writer stores: text, binary, empty,
    executable, set-user-id, a directory and a symbolic link."""
    os.makedirs(os.path.join(path, "dir", "sub"))
    files = {"text.txt": b"the quick brown fox\n" * 400, "dir/data.bin": bytes(range(256)) * 40,
             "dir/sub/empty": b"", "run.sh": b"#!/bin/sh\necho hi\n", "suid": b"x" * 10}
    for name, data in files.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)
    os.chmod(os.path.join(path, "run.sh"), 0o755)
    os.chmod(os.path.join(path, "suid"), 0o4750)
    os.symlink("text.txt", os.path.join(path, "link"))
    for p in ["text.txt", "dir/data.bin", "run.sh", "suid"]:
        os.utime(os.path.join(path, p), (1600000000, 1600000000))
    return ["text.txt", "dir", "run.sh", "suid", "link"]


def tool_archive(*command):
    def write(path):
        src = path + ".in"
        names = inputs(src)
        argv = [path if w == "OUT" else w for w in command]
        subprocess.run(argv + names, cwd=src, check=True, stdout=subprocess.DEVNULL)
        shutil.rmtree(src)
    return write


def python_archive(path):
    with zipfile.ZipFile(path, "w") as z:
        z.comment = b"archive comment"
        info = zipfile.ZipInfo("FAT.TXT", (1999, 12, 31, 23, 59, 58))
        info.create_system, info.external_attr = 0, 0x21
        z.writestr(info, b"dos text\r\n" * 50, zipfile.ZIP_DEFLATED)
        info = zipfile.ZipInfo("lzma.bin", (2020, 2, 29, 1, 2, 4))
        info.external_attr = 0o100600 << 16
        info.comment = b"an entry comment"
        z.writestr(info, bytes(1000), zipfile.ZIP_LZMA)
        info = zipfile.ZipInfo("bz/b.txt", (2021, 3, 4, 5, 6, 8))
        z.writestr(info, b"abc" * 999, zipfile.ZIP_BZIP2)
        with z.open(zipfile.ZipInfo("zip64/forced", (2022, 1, 1, 0, 0, 0)), "w",
                    force_zip64=True) as f:
            f.write(b"small but Zip64")
        z.writestr("caf\u00e9.txt", b"utf-8 name")


def zipforge_archive(*options):
    def write(path):
        src = path + ".txt"
        with open(src, "wb") as f:
            f.write(b"zipforge input " * 300)
        subprocess.run([sys.executable, ZIPFORGE, *options, src, path], check=True,
                       stdout=subprocess.DEVNULL)
        os.remove(src)
    return write


def fixture_archive(name):
    return lambda path: shutil.copyfile(os.path.join(FIXTURES, "shared", name), path)


WRITERS = [
    ("bsdtar zip", tool_archive("bsdtar", "--format", "zip", "-cf", "OUT")),
    ("bsdtar zip stored", tool_archive("bsdtar", "--format", "zip",
                                       "--options", "zip:compression=store", "-cf", "OUT")),
    ("7zz deflate", tool_archive("7zz", "a", "-tzip", "OUT")),
    ("7zz stored", tool_archive("7zz", "a", "-tzip", "-mx0", "OUT")),
    ("7zz bzip2", tool_archive("7zz", "a", "-tzip", "-mm=BZip2", "OUT")),
    ("7zz deflate64 maximum", tool_archive("7zz", "a", "-tzip", "-mm=Deflate64", "-mx9", "OUT")),
    ("7zz AES-256", tool_archive("7zz", "a", "-tzip", "-mem=AES256", "-psecret", "OUT")),
    ("7zz AES-128 stored", tool_archive("7zz", "a", "-tzip", "-mem=AES128", "-mx0", "-psecret",
                                        "OUT")),
    ("7zz traditional encryption", tool_archive("7zz", "a", "-tzip", "-mem=ZipCrypto",
                                                "-psecret", "OUT")),
    ("python zipfile", python_archive),
    ("zipforge shrink", zipforge_archive("shrink")),
    ("zipforge implode 8K 3 trees", zipforge_archive("implode", "--dict", "8", "--trees", "3")),
    ("zipforge implode 4K 2 trees", zipforge_archive("implode", "--dict", "4", "--trees", "2")),
    ("zipforge encrypted deflate with descriptor",
     zipforge_archive("deflate", "--encrypt", "pw", "--descriptor", "sig", "--host", "dos")),
    ("zipforge Zip64", zipforge_archive("deflate", "--zip64", "--comment", "c")),
]
WRITERS += [("fixture " + os.path.basename(p), fixture_archive(os.path.basename(p)))
            for p in sorted(glob.glob(os.path.join(FIXTURES, "shared", "*.zip")))]

CASES = [Case("%s agrees with zipfile" % what, ["ortview", "-v", "x.zip"],
              files={"x.zip": write}, stdout=None, stderr=None, rc=None,
              check=agrees_with_zipfile)
         for what, write in WRITERS]
