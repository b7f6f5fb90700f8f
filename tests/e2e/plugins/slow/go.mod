module example.org/e2e/slow

go 1.19
