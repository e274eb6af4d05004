"""Builds the talven extension from the repository's own library sources.

Nothing is installed first: the extension compiles the files of the
library's object target (talven_objects in the top CMakeLists.txt, read
from there so that the two lists never differ) together with the module's
own sources, python/src/*.cpp, into one shared object. The
version header that CMake writes from include/talven/talven_version.h.in is
written here the same way, into the build folder.

Environment:
  TALVEN_SOURCE_DIR  the repository root (default: the folder above this
                     one); the test suite builds a copy of this folder and
                     points it back at the tree
  TALVEN_ASSERTS     1 keeps the library's assertions on (the test suite
                     does); the default follows the interpreter's -DNDEBUG
  TALVEN_JOBS        compilers run at once (default: the processors)
"""
import glob
import os
import re
from concurrent.futures import ThreadPoolExecutor

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.environ.get("TALVEN_SOURCE_DIR") or os.path.join(HERE, ".."))


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def relative(path):
    """setuptools takes the sources as paths relative to this folder only."""
    return os.path.relpath(path, HERE)


def project_version(cmake):
    found = re.search(r"project\(\s*talven\s+VERSION\s+(\d+)\.(\d+)\.(\d+)", cmake)
    if found is None:
        raise SystemExit("setup.py: no 'project(talven VERSION x.y.z' in CMakeLists.txt")
    return found.groups()


def library_sources(cmake):
    """The .cpp files of add_library(talven_objects OBJECT ...)."""
    found = re.search(r"add_library\(\s*talven_objects\s+OBJECT\s+([^)]*)\)", cmake)
    if found is None:
        raise SystemExit("setup.py: no add_library(talven_objects OBJECT ...) in CMakeLists.txt")
    return [relative(os.path.join(ROOT, name)) for name in found.group(1).split()]


def write_version_header(folder, version):
    """include/talven/talven_version.h, as CMake's configure_file makes it."""
    text = read("include/talven/talven_version.h.in")
    for name, value in zip(("MAJOR", "MINOR", "PATCH"), version):
        text = text.replace("@PROJECT_VERSION_%s@" % name, value)
    target = os.path.join(folder, "talven")
    os.makedirs(target, exist_ok=True)
    path = os.path.join(target, "talven_version.h")
    old = open(path, encoding="utf-8").read() if os.path.exists(path) else None
    if old != text:  # rewritten only when it changes, so nothing rebuilds for nothing
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


class BuildExt(build_ext):
    """build_ext with the version header written first and the sources
    compiled in parallel (distutils compiles one extension's files one at a
    time, and the library is some twenty files)."""

    def build_extensions(self):
        generated = os.path.join(os.path.abspath(self.build_temp), "generated-include")
        write_version_header(generated, VERSION)
        for extension in self.extensions:
            extension.include_dirs.append(generated)
        jobs = int(os.environ.get("TALVEN_JOBS") or os.cpu_count() or 1)
        compile_one = self.compiler.compile

        def compile_all(sources, *args, **kwargs):
            with ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
                parts = pool.map(lambda source: compile_one([source], *args, **kwargs), sources)
                return [obj for part in parts for obj in part]

        self.compiler.compile = compile_all

        # The library's sources lie above this folder ("../src/..."): their
        # objects go under "parent/" in the build folder, not beside it.
        object_filenames = self.compiler.object_filenames

        def objects_inside(sources, *args, **kwargs):
            inside = [os.path.normpath(s).replace(os.pardir + os.sep, "parent" + os.sep) for s in sources]
            return object_filenames(inside, *args, **kwargs)

        self.compiler.object_filenames = objects_inside
        super().build_extensions()


CMAKE = read("CMakeLists.txt")
VERSION = project_version(CMAKE)

compile_args = [
    "-std=c++20",
    "-fvisibility=hidden",  # the module exports only its init function
    "-g0",                  # the interpreter's flags ask for -g; the objects are large enough without
]
if os.environ.get("TALVEN_ASSERTS") == "1":
    compile_args.append("-UNDEBUG")


def headers():
    """Every header the sources include. setuptools rebuilds an extension
    only when a source or one of these is newer than it: without them a
    changed header left the last build's objects in place, built against
    the old layout of the library's structs."""
    found = []
    for pattern in ("src/**/*.h", "include/**/*.h", "python/src/*.h"):
        found += glob.glob(os.path.join(ROOT, pattern), recursive=True)
    return [relative(p) for p in sorted(found)]


setup(
    version=".".join(VERSION),
    ext_modules=[
        Extension(
            "talven._talven",
            sources=[relative(p) for p in sorted(glob.glob(os.path.join(HERE, "src", "*.cpp")))] + library_sources(CMAKE),
            depends=headers(),
            include_dirs=[os.path.join(ROOT, "include"), os.path.join(ROOT, "src")],
            extra_compile_args=compile_args,
            extra_link_args=["-pthread"],  # the best-order search runs one thread per order
            language="c++",
        )
    ],
    cmdclass={"build_ext": BuildExt},
)
