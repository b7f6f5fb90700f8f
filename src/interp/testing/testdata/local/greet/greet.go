package greet

import "../words"

func Hello() string { return words.Hello + " from a local import" }
