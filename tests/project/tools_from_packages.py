#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Every program the tests and benchmarks run is installed by scripts/install-deps.

The programs are read from the sources: the commands of the shell scripts
(outside quoted strings), the programs the C++ tests start (the first
argument of start, execute, tool and findExecutable, absolute paths, and the
commands of a script they hand to sh -c), those the Python scripts hand to
subprocess, the interpreters of their first lines and the first bare word of
CTest's COMMAND lines; the project's own programs and scripts are left out.

A program of tests/ or bench/ must be installed, in a file that a Debian
package holds (dpkg -S), and that package must be one install-deps lists,
one those depend on, or one every Debian system has (priority required, as
a debootstrap minbase system is made of). A program of .ci/run or scripts/
is held to install-deps' package group the same way where it is installed
(a developer who never builds the package need not have it). Otherwise the
test names the program, where it is run and what is missing, where a
minimal Debian 12 would fail far later and without a word.

    tools_from_packages.py SOURCE_DIR
"""
import os
import re
import shlex
import subprocess
import sys

SEARCH_PATH = ["/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"]
# Operators after which a shell command starts, and those that redirect
# (their next word is a file).
COMMAND_START = {";", ";;", "&&", "||", "|", "|&", "&", "(", "{", "!", "$(", "<(", ">(", "then", "do", "else",
                 "elif", "if", "while", "until", "time", "exec", "command", "xargs"}
REDIRECT = {"<", ">", ">>", "&>", ">&", "<&", "<<", "<<<", "&>>"}
OPERATORS = sorted(COMMAND_START | REDIRECT | {")", "}"}, key=len, reverse=True)
# Commands that run the command after their options; the options that take
# an argument of their own.
WRAPPERS = {
    "env": {"-u", "--unset", "-C", "--chdir", "-S"},
    "timeout": {"-s", "--signal", "-k", "--kill-after"},
    "xvfb-run": {"-s", "--server-args", "-n", "--server-num", "-e", "--error-file", "-f", "--auth-file",
                 "-p", "--xauth-protocol", "-w", "--wait"},
    "setsid": set(),
    "nice": {"-n"},
    "runuser": {"-u", "-g", "-G"},
    "sudo": {"-u", "-g"},
    "dbus-run-session": {"--config-file", "--dbus-daemon"},
}
NAME = re.compile(r"^(/[\w.+/-]+|[A-Za-z][\w.+-]*)$")
ASSIGNMENT = re.compile(r"^[A-Za-z_]\w*(\[[^]]*\])?\+?=")


def without_comments(text):
    """The script without its comments: a "#" that starts a word outside
    quotes, to the line's end."""
    out = []
    quote = None
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and quote != "'" and i + 1 < len(text):
            out.append(text[i:i + 2])
            i += 2
            continue
        if quote:
            if c == quote:
                quote = None
        elif c in "'\"":
            quote = c
        elif c == "#" and (i == 0 or text[i - 1] in " \t\n;&|()"):
            while i < len(text) and text[i] != "\n":
                i += 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def shell_tokens(text):
    """The words and operators of a shell script; a line end ends a command.
    Here-documents and arithmetic are left out; what a quoted string holds
    (sh -c '...') is one word."""
    text = re.sub(r"\\\n", " ", text)
    # A parameter expansion is one word, whatever it holds (${1:?usage: x}).
    text = re.sub(r"\$\{[^}]*\}", "${}", text)
    text = re.sub(r"\$\(\(.*?\)\)", "0", text)
    text = re.sub(r"\(\(.*?\)\)", "true", text)
    kept = []
    heredoc = None
    for line in text.split("\n"):
        if heredoc is not None:
            if line.strip() == heredoc:
                heredoc = None
            continue
        match = re.search(r"<<-?\s*['\"]?(\w+)['\"]?", line)
        if match and not line.lstrip().startswith("#"):
            heredoc = match.group(1)
        kept.append(line)
    source = without_comments("\n".join(kept)).replace("\n", " ;\n")
    source = source.replace("$(", " $( ").replace("`", " ")
    lexer = shlex.shlex(source, posix=True, punctuation_chars=";&|()<>")
    lexer.whitespace_split = True
    lexer.commenters = ""
    tokens = []
    for token in lexer:
        if token and set(token) <= set(";&|()<>"):
            while token:
                op = next((o for o in OPERATORS if token.startswith(o)), token[0])
                tokens.append(op)
                token = token[len(op):]
        else:
            tokens.append(token)
    # "$" "(" is a command substitution.
    merged = []
    for token in tokens:
        if token == "(" and merged and merged[-1] == "$":
            merged[-1] = "$("
        elif token == "(" and merged and merged[-1] in ("<", ">"):
            merged[-1] += "("
        else:
            merged.append(token)
    return merged


def shell_commands(text):
    """The words in command position of a shell script."""
    functions = set(re.findall(r"^\s*(?:function\s+)?([\w-]+)\s*\(\)", text, re.M))
    tokens = shell_tokens(text)
    found = []
    expect = True
    wrapper = None
    skip = False
    array = False
    for i, token in enumerate(tokens):
        following = tokens[i + 1] if i + 1 < len(tokens) else ""
        # An array's values (name=( ... )) are words, not commands.
        if array:
            array = token != ")"
            continue
        if ASSIGNMENT.match(token) and token.endswith("=") and following == "(":
            array = True
            continue
        if skip:
            skip = False
            if token not in COMMAND_START:
                continue
        if token in REDIRECT:
            skip = True
            continue
        if token in COMMAND_START:
            expect = True
            wrapper = None
            continue
        if token in (")", "}", "in"):
            expect = False
            wrapper = None
            continue
        if wrapper is not None:
            if token in WRAPPERS[wrapper]:
                skip = True
                continue
            if token.startswith("-") or ASSIGNMENT.match(token) or re.match(r"^[\d.]+[smhd]?$", token):
                continue
            wrapper = None
            expect = True
        if not expect:
            continue
        if ASSIGNMENT.match(token):
            continue
        expect = False
        # A case pattern, or a function's own name.
        if following in ("(", ")") or token in functions or not NAME.match(token):
            continue
        found.append(token)
        if token in WRAPPERS:
            wrapper = token
    return found


CPP_PROGRAM = re.compile(r"\b(?:start|execute|startDetached|setProgram|findExecutable|RunTool|tool)\(\s*"
                         r"(?:QStringLiteral\(|QLatin1String\()?\s*\"([^\"]+)\"")
ABSOLUTE = re.compile(r"\"(/(?:usr/)?s?bin/[\w.+-]+)\"")
# A shell script a C++ test hands to sh -c, as one or more literals.
CPP_SHELL = re.compile(r'"(?:sh|bash)"[^"]{0,40}"-c"[^"]{0,40}((?:"(?:[^"\\]|\\.)*"\s*)+)')
PY_PROGRAM = re.compile(r"subprocess\.\w+\(\s*\[\s*\"([^\"]+)\"|shutil\.which\(\s*\"([^\"]+)\"")


def interpreter(text):
    first = text.split("\n", 1)[0]
    if not first.startswith("#!"):
        return []
    words = first[2:].split()
    if words and os.path.basename(words[0]) == "env" and len(words) > 1:
        return [words[1]]
    return words[:1]


def source_files(root):
    """(path, group): the files that run programs, and the install-deps
    group that must provide them: the tests' and the benchmarks' the
    default one, CI's and the packaging scripts' the package group."""
    for top in ("tests", "bench"):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = [d for d in dirs if d != "corpus"]
            for name in sorted(files):
                yield os.path.join(folder, name), ""
    yield os.path.join(root, ".ci", "run"), "package"
    for name in sorted(os.listdir(os.path.join(root, "scripts"))):
        yield os.path.join(root, "scripts", name), "package"


def own_programs(root):
    """The programs the project builds: the executables CMake makes."""
    names = set()
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith((".", "build", "obj-")) and d != "debian"]
        if "CMakeLists.txt" in files:
            with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as f:
                names.update(re.findall(r"\b(?:add_executable|tarvil_test|tarvil_fuzzer)\(\s*([\w.+-]+)", f.read()))
            names.update(n for n in files if n.endswith((".sh", ".py")))
    return names


def programs(root):
    """(program, where, group) for every program run."""
    found = []
    for path, group in source_files(root):
        name = os.path.basename(path)
        where = os.path.relpath(path, root)
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except (UnicodeDecodeError, OSError):
            continue
        try:
            words = read_programs(name, text)
        except ValueError as error:
            sys.exit(f"cannot read the commands of {where}: {error}")
        found += [(w, where, group) for w in words]
    return found


def read_programs(name, text):
    """The programs a file runs, by its kind."""
    words = interpreter(text)
    if name.endswith(".sh") or (words and os.path.basename(words[0]) in ("bash", "sh")):
        words += shell_commands(text)
    elif name.endswith((".cpp", ".h")):
        words += CPP_PROGRAM.findall(text) + ABSOLUTE.findall(text)
        for literals in CPP_SHELL.findall(text):
            script = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', literals))
            words += shell_commands(script.replace('\\"', '"').replace("\\n", "\n"))
    elif name.endswith(".py"):
        words += [a or b for a, b in PY_PROGRAM.findall(text)]
    elif name == "CMakeLists.txt":
        # A bare first word, or the command a wrapper such as env runs
        # for a script named by a variable.
        for command in re.findall(r"\bCOMMAND\s+([^)\n]*)", text):
            tokens = command.split()
            if tokens and not tokens[0].startswith("$") and NAME.match(tokens[0]):
                words.append(tokens[0])
            else:
                words += [t for t in tokens[1:2] if t in WRAPPERS]
    return words


def is_builtin(name):
    kind = subprocess.run(["bash", "-c", 'type -t -- "$1"', "bash", name], capture_output=True, text=True)
    return kind.stdout.strip() in ("builtin", "keyword")


def locate(name):
    if name.startswith("/"):
        return name if os.access(name, os.X_OK) and os.path.isfile(name) else None
    for folder in SEARCH_PATH:
        path = os.path.join(folder, name)
        if os.access(path, os.X_OK) and os.path.isfile(path):
            return path
    return None


def owner(path):
    """The package that holds the file, trying the path as found, the file it
    links to and the other half of a merged /usr."""
    tried = [path, os.path.realpath(path)]
    for p in list(tried):
        if p.startswith("/usr/"):
            tried.append(p[len("/usr"):])
        else:
            tried.append("/usr" + p)
    for p in tried:
        result = subprocess.run(["dpkg", "-S", p], capture_output=True, text=True)
        if result.returncode == 0:
            line = result.stdout.splitlines()[0]
            if not line.startswith("diversion"):
                return line.split(":", 1)[0].split(",")[0].strip()
    return None


def allowed_packages(root, group):
    """The packages install-deps installs for a group, directly or as what
    those depend on, and the packages every Debian system has."""
    listed = subprocess.run([os.path.join(root, "scripts", "install-deps"), "--list"] + ([group] if group else []),
                            capture_output=True, text=True, check=True).stdout.split()
    closure = subprocess.run(["apt-cache", "depends", "--recurse", "--installed", "--no-recommends",
                              "--no-suggests", "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances"]
                             + listed, capture_output=True, text=True).stdout
    pulled = {line.strip().split(":")[0] for line in closure.splitlines() if line and not line[0].isspace()}
    query = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Essential} ${Priority}\n"],
                           capture_output=True, text=True, check=True).stdout
    for line in query.splitlines():
        fields = line.split()
        if len(fields) >= 3 and (fields[1] == "yes" or fields[2] == "required"):
            pulled.add(fields[0])
    return set(listed) | pulled


def main():
    root = os.path.abspath(sys.argv[1])
    ours = own_programs(root)
    allowed = {}
    seen = {}
    for name, where, group in programs(root):
        if os.path.basename(name) in ours:
            continue
        entry = seen.setdefault(name, {"places": set(), "group": group})
        entry["places"].add(where)
        # What the tests run must come with the tests' packages.
        if group == "":
            entry["group"] = ""
    faults = []
    checked = []
    unchecked = []
    for name in sorted(seen):
        if is_builtin(name):
            continue
        group = seen[name]["group"]
        places = ", ".join(sorted(seen[name]["places"])[:3])
        path = locate(name)
        if path is None:
            if group == "":
                faults.append(f"{name} (run by {places}) is not installed: no such program")
            else:
                unchecked.append(name)
            continue
        package = owner(path)
        if group not in allowed:
            allowed[group] = allowed_packages(root, group)
        if package is None:
            faults.append(f"{name} (run by {places}) is {path}, which no Debian package holds")
        elif package not in allowed[group]:
            faults.append(f"{name} (run by {places}) comes from the package {package}, which "
                          f"scripts/install-deps {group or ''} neither lists nor pulls in".replace("  ", " "))
        else:
            checked.append(f"{name}:{package}")
    print("programs and their packages: " + " ".join(checked))
    if unchecked:
        print("not installed, for the package's build and tests alone: " + " ".join(unchecked))
    for fault in faults:
        print("MISSING: " + fault)
    if faults:
        print(f"{len(faults)} program(s) run that scripts/install-deps does not install")
        return 1
    print(f"each of the {len(checked)} programs run comes from a package scripts/install-deps installs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
