package main

import (
	"encoding/json"
	"os"
	"text/template"
)

type Release struct {
	Name    string   `json:"name"`
	Version string   `json:"version"`
	Nodes   []string `json:"nodes"`
}

func main() {
	var r Release
	if err := json.Unmarshal([]byte(`{"name":"web","version":"1.2","nodes":["a","b"]}`), &r); err != nil {
		panic(err)
	}
	t := template.Must(template.New("r").Parse("{{.Name}} {{.Version}}:{{range .Nodes}} {{.}}{{end}}\n"))
	if err := t.Execute(os.Stdout, r); err != nil {
		panic(err)
	}
}
