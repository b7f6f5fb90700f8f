package plug

// Test files never belong to the package: this would not compile.
var _ int = "test files are excluded"
