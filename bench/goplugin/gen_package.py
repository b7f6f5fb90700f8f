#!/usr/bin/env python3
"""Writes a Go module with one package of realistic size for the symbol-table benchmark:
functions, constants (some beyond 64 bits), variables, structs and interfaces that embed one
another and have variadic methods. Usage: gen_package.py DIR [NAMES]"""
import os
import sys

root = sys.argv[1]
names = int(sys.argv[2]) if len(sys.argv) > 2 else 200
per = names // 5
os.makedirs(os.path.join(root, "big"), exist_ok=True)
with open(os.path.join(root, "go.mod"), "w") as f:
    f.write("module example.org/bench\n\ngo 1.19\n")
out = ['package big\n\nimport (\n\t"fmt"\n\t"io"\n\t"strings"\n)\n']
for i in range(per):
    out.append(f"func Func{i}(a int, b string, opts ...string) (string, error) "
               f"{{ return fmt.Sprint(a, b, strings.Join(opts, \",\")), nil }}\n")
for i in range(per):
    kind = i % 4
    if kind == 0:
        out.append(f"const Const{i} = 1 << {64 + i}\n")
    elif kind == 1:
        out.append(f'const Const{i} = "text {i}"\n')
    elif kind == 2:
        out.append(f"const Const{i} = {i}.{i}e-3\n")
    else:
        out.append(f"const Const{i} int = {i}\n")
for i in range(per):
    out.append(f"var Var{i} = map[string][]int{{\"k\": {{{i}}}}}\n")
for i in range(per):
    out.append(f"type Struct{i} struct {{\n\tName string `json:\"name\"`\n\tNext *Struct{i}\n"
               f"\tR io.Reader\n}}\n\nfunc (s *Struct{i}) Method() string {{ return s.Name }}\n")
for i in range(per):
    embed = f"\tIface{i - 1}\n" if i else "\tio.Reader\n"
    out.append(f"type Iface{i} interface {{\n{embed}\tDo{i}(ctx string, n int, rest ...interface{{}}) "
               f"(int, error)\n\tName{i}() string\n}}\n")
with open(os.path.join(root, "big", "big.go"), "w") as f:
    f.write("\n".join(out))
