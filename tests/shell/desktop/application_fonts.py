#!/usr/bin/python3
"""The fonts a machine has with the application's packages alone.

    application_fonts.py SOURCE_DIR FOLDER

Reads the application's set of Debian packages from `scripts/bootstrap
--print-packages`, follows their Depends and Pre-Depends through the
packages installed here (of each "a | b" choice the first one installed, as
apt takes the first it can), and links every font file of the packages
reached into FOLDER/fonts. Writes FOLDER/fonts.conf, a fontconfig
configuration that knows those fonts and no other (with the system's rules
of /etc/fonts/conf.d, so that "sans-serif" and "emoji" resolve as they do
on a machine set up with scripts/run), and prints its path, then one line
per font package reached. A test points FONTCONFIG_FILE at it to see the
page as such a machine draws it while this one has the test set's fonts too.
"""

import os
import re
import subprocess
import sys

ARCHITECTURE = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
FONT_SUFFIXES = (".ttf", ".otf", ".ttc", ".otc", ".pfb", ".pcf", ".pcf.gz", ".woff", ".woff2")


def application_packages(source_dir):
    printed = subprocess.run([os.path.join(source_dir, "scripts", "bootstrap"), "--print-packages"],
                             capture_output=True, text=True, check=True).stdout
    for line in printed.splitlines():
        if line.startswith("application (scripts/run):"):
            return line.split(":", 1)[1].split()
    raise SystemExit("scripts/bootstrap --print-packages printed no application set")


def installed_packages():
    """name -> (dependency groups, provided names) of each installed package."""
    listing = subprocess.run(
        ["dpkg-query", "-W", "-f", "${Package}\t${Status}\t${Pre-Depends}\t${Depends}\t${Provides}\n"],
        capture_output=True, text=True, check=True).stdout
    packages, providers = {}, {}
    for line in listing.splitlines():
        name, status, pre, depends, provides = (line.split("\t") + [""] * 5)[:5]
        if status != "install ok installed":
            continue
        groups = []
        for field in (pre, depends):
            for group in filter(None, (g.strip() for g in field.split(","))):
                groups.append([re.split(r"[\s(:]", alternative.strip())[0] for alternative in group.split("|")])
        packages[name] = groups
        for provided in filter(None, (p.strip() for p in provides.split(","))):
            providers.setdefault(re.split(r"[\s(:]", provided)[0], []).append(name)
    return packages, providers


def reached_from(roots, packages, providers):
    def installed(name):
        if name in packages:
            return name
        return next(iter(sorted(providers.get(name, []))), None)

    reached, todo = set(), list(roots)
    while todo:
        name = installed(todo.pop())
        if not name or name in reached:
            continue
        reached.add(name)
        for group in packages[name]:
            chosen = next((found for found in map(installed, group) if found), None)
            if chosen:
                todo.append(chosen)
    return reached


def font_files(package):
    """The font files of an installed package, from dpkg's own list of its files."""
    for name in (package, package + ":" + ARCHITECTURE):
        try:
            with open(os.path.join("/var/lib/dpkg/info", name + ".list")) as f:
                listed = f.read().splitlines()
            break
        except FileNotFoundError:
            continue
    else:
        listed = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True).stdout.splitlines()
    return [path for path in listed
            if path.startswith("/usr/share/fonts/") and path.endswith(FONT_SUFFIXES) and os.path.isfile(path)]


def main():
    source_dir, folder = sys.argv[1], sys.argv[2]
    packages, providers = installed_packages()
    reached = reached_from(application_packages(source_dir), packages, providers)
    fonts = os.path.join(folder, "fonts")
    os.makedirs(fonts, exist_ok=True)
    with_fonts = []
    for package in sorted(reached):
        files = font_files(package)
        if files:
            with_fonts.append(package)
        for path in files:
            link = os.path.join(fonts, package + "-" + os.path.basename(path))
            if not os.path.lexists(link):
                os.symlink(path, link)
    config = os.path.join(folder, "fonts.conf")
    with open(config, "w") as f:
        f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n<fontconfig>\n'
                f"  <dir>{fonts}</dir>\n  <cachedir>{os.path.join(folder, 'cache')}</cachedir>\n"
                '  <include ignore_missing="yes">/etc/fonts/conf.d</include>\n</fontconfig>\n')
    print(config)
    for package in with_fonts:
        print(package)


if __name__ == "__main__":
    main()
