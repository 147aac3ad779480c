// A program that links much of the Go standard library, built for
// GOOS=js GOARCH=wasm by bench/run: the kind of large module Go produces.
package main

import (
	"archive/tar"
	"archive/zip"
	"bytes"
	"compress/bzip2"
	"compress/gzip"
	"crypto/sha256"
	"crypto/tls"
	"crypto/x509"
	"database/sql"
	"debug/elf"
	"debug/macho"
	"debug/pe"
	"encoding/csv"
	"encoding/gob"
	"encoding/json"
	"encoding/xml"
	"fmt"
	"go/doc"
	"go/format"
	"go/importer"
	"go/parser"
	"go/token"
	"go/types"
	"html/template"
	"image/gif"
	"image/jpeg"
	"image/png"
	"index/suffixarray"
	"math/big"
	"mime/multipart"
	"net/http"
	"net/http/httptest"
	"net/mail"
	"net/rpc"
	"net/smtp"
	"regexp"
	"sort"
	"strings"
	"text/tabwriter"
	"time"
)

func main() {
	conf := types.Config{Importer: importer.Default()}
	_, _ = conf.Check("p", token.NewFileSet(), nil, nil)
	_ = doc.IsPredeclared("int")
	_ = gob.NewEncoder(nil)
	_, _ = elf.Open("x")
	_, _ = pe.Open("x")
	_, _ = macho.Open("x")
	_, _ = jpeg.Decode(nil)
	_, _ = gif.DecodeAll(nil)
	_, _ = rpc.Dial("tcp", "x")
	_, _ = smtp.Dial("x")
	_, _ = x509.ParseCertificate(nil)
	_ = bzip2.NewReader(nil)
	_ = suffixarray.New(nil)
	_, _ = csv.NewReader(nil).Read()
	_ = httptest.NewRecorder()
	_ = multipart.NewWriter(nil)
	var buf bytes.Buffer
	gz := gzip.NewWriter(&buf)
	_ = tar.NewWriter(gz)
	_ = zip.NewWriter(&buf)
	fmt.Println(sha256.Sum256([]byte("x")), tls.VersionTLS13, sql.Drivers())
	j, _ := json.Marshal(map[string]int{"a": 1})
	x, _ := xml.Marshal(struct{ A int }{1})
	src, _ := format.Source([]byte("package p"))
	fs := token.NewFileSet()
	_, _ = parser.ParseFile(fs, "p.go", "package p", 0)
	t := template.Must(template.New("t").Parse("{{.}}"))
	_ = t.Execute(&buf, "<x>")
	_, _ = png.Decode(&buf)
	n := new(big.Int).Exp(big.NewInt(3), big.NewInt(100), nil)
	_, _ = http.NewRequest("GET", "http://x/", nil)
	_, _ = mail.ParseAddress("a@b.c")
	re := regexp.MustCompile("a+b")
	s := []string{"b", "a"}
	sort.Strings(s)
	w := tabwriter.NewWriter(&buf, 0, 8, 1, ' ', 0)
	fmt.Fprintln(w, strings.Join(s, "\t"), j, x, src, n, re.String(), time.Now())
}
