"""Builds the LZMA, XZ or Zstandard benchmark archive from the members of
the deflate corpus (bench/make_corpus.py): the same files, extracted once
into a directory beside it, then zipped by 7zz with -mm=LZMA or -mm=XZ,
or, for Zstandard, each file compressed by the zstd command (level 3, one
frame stating its content size) and wrapped by tests/tools/zipforge.py.

A fourth argument names a directory that already holds the corpus's files
(the tree the corpus was made of), which is then used instead.

usage: make_library_corpus.py DEFLATE_CORPUS.zip lzma|xz|zstd OUTPUT.zip [FILES_DIR]"""
import concurrent.futures
import importlib.util
import os
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def extracted(corpus):
    """The directory holding the corpus's files (made on first use)."""
    directory = corpus + ".files"
    if not os.path.isdir(directory):
        with zipfile.ZipFile(corpus) as z:
            z.extractall(directory + ".part")
        os.replace(directory + ".part", directory)
    return directory


def names(corpus):
    with zipfile.ZipFile(corpus) as z:
        return [i.filename for i in z.infolist() if not i.is_dir()]


def zstd_archive(corpus, directory, out):
    spec = importlib.util.spec_from_file_location(
        "zipforge", os.path.join(HERE, "..", "tests", "tools", "zipforge.py"))
    zipforge = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(zipforge)

    def member(name):
        path = os.path.join(directory, name)
        frame = subprocess.run(["zstd", "-q", "-3", "-c", path], check=True,
                               stdout=subprocess.PIPE).stdout
        with open(path, "rb") as f:
            data = f.read()
        return zipforge.Member(name, frame, 93, data=data)

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        members = list(pool.map(member, names(corpus)))
    with open(out + ".part", "wb") as f:
        f.write(zipforge.write_zip(members))
    os.replace(out + ".part", out)


def main():
    corpus, method, out = sys.argv[1:4]
    directory = sys.argv[4] if len(sys.argv) > 4 else extracted(corpus)
    if method == "zstd":
        zstd_archive(corpus, directory, out)
    else:
        listing = out + ".list"
        with open(listing, "w") as f:
            f.write("\n".join(names(corpus)) + "\n")
        if os.path.exists(out + ".part"):
            os.remove(out + ".part")
        subprocess.run(["7zz", "a", "-tzip", "-mm=" + {"lzma": "LZMA", "xz": "XZ"}[method],
                        "-mx=5", "-mmt=8", os.path.abspath(out + ".part"), "@" + os.path.abspath(listing)],
                       cwd=directory, check=True, stdout=subprocess.DEVNULL)
        os.remove(listing)
        os.replace(out + ".part", out)
    print("%s: %d members" % (out, len(zipfile.ZipFile(out).infolist())))


if __name__ == "__main__":
    main()
