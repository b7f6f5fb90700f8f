package a
import "example.org/bom"
