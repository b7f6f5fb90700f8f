module example.org/e2e/typeerror

go 1.19
