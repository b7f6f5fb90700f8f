package main

import (
	"encoding/json"
	"net/http"
	"os"
	"strings"
	"text/template"
)

type Release struct {
	Name    string   `json:"name"`
	Version string   `json:"version"`
	Nodes   []string `json:"nodes"`
}

// Decodes a release, renders it and prepares (without sending) the request a client would make.
func main() {
	var r Release
	if err := json.Unmarshal([]byte(`{"name":"web","version":"1.2","nodes":["a","b"]}`), &r); err != nil {
		panic(err)
	}
	t := template.Must(template.New("r").Parse("{{.Name}} {{.Version}}:{{range .Nodes}} {{.}}{{end}}\n"))
	var body strings.Builder
	if err := t.Execute(&body, r); err != nil {
		panic(err)
	}
	req, err := http.NewRequest(http.MethodPost, "http://127.0.0.1:8080/releases?name="+r.Name, strings.NewReader(body.String()))
	if err != nil {
		panic(err)
	}
	req.Header.Set("Content-Type", "text/plain")
	client := &http.Client{Transport: &http.Transport{MaxIdleConns: 1}}
	_ = client
	os.Stdout.WriteString(req.Method + " " + req.URL.Path + " " + req.URL.Query().Get("name") + " " + req.Header.Get("Content-Type") + "\n" + body.String())
}
