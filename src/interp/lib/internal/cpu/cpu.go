package cpu

// The interpreter runs no assembly: every feature flag stays false, so library packages take
// their portable code paths.

func doinit() {}

// Name is empty: the processor is not queried.
func Name() string { return "" }
