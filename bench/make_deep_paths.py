"""Writes an archive whose members alternate between two directory paths
of many levels each (the cost of reaching a deep directory again for every
member), or many members of one name (the cost of numbered -B backups).

Usage: make_deep_paths.py ARCHIVE [--members N] [--levels N] [--same-name]
"""
import argparse
import zipfile


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("archive")
    parser.add_argument("--members", type=int, default=200)
    parser.add_argument("--levels", type=int, default=2000)
    parser.add_argument("--same-name", action="store_true")
    args = parser.parse_args()
    stamp = (2020, 9, 13, 12, 26, 40)
    with zipfile.ZipFile(args.archive, "w", zipfile.ZIP_STORED) as archive:
        for i in range(args.members):
            if args.same_name:
                name = "same.txt"
            else:
                top = "ab"[i % 2]
                name = top + "/" + "d/" * (args.levels - 1) + f"f{i}"
            info = zipfile.ZipInfo(name, stamp)
            info.external_attr = 0o644 << 16
            archive.writestr(info, f"member {i}\n")


if __name__ == "__main__":
    main()
