package greet

func Hello() string { return "hello from the vendor tree" }
